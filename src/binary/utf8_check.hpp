// UTF-8 validation that says where and how long the first invalid sequence is.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kivo::binary {

struct Utf8Fault {
  std::size_t position;  // byte offset of the sequence in the text
  std::size_t length;    // bytes of the sequence that were examined before it failed (1 to 3)
};

// Nothing when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF); otherwise the first invalid sequence.
std::optional<Utf8Fault> find_invalid_utf8(std::string_view text) noexcept;

}  // namespace kivo::binary
