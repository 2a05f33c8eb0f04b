// Hexadecimal text for environments that cannot pass raw bytes.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace kivo::py {

struct HexError {
  const char* message;
};

// Bytes of hexadecimal text after trimming Unicode white space at both ends: pairs of digits,
// high digit first, either case. Fails with "hex string must have even length" or
// "invalid hex digit".
std::variant<std::string, HexError> decode_hex(std::string_view text);

// Every byte as two lowercase digits, no prefix, no separators.
std::string encode_hex(std::string_view bytes);

}  // namespace kivo::py
