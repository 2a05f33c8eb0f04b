// Unicode lower-casing of UTF-8 text, for case-insensitive ordering.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Appends the lower-case form of `text` to `out`: ASCII directly, other characters through the
// C library's Unicode case table, with the two context rules of full lower-casing (U+0130 becomes
// "i" + U+0307; a capital sigma ending a word becomes the final sigma). Bytes that are not valid
// UTF-8 are copied unchanged.
void append_lowercase(std::string& out, std::string_view text);

}  // namespace kivo
