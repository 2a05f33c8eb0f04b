#include "hex.hpp"

#include "kivo/utf8.hpp"

namespace kivo::py {

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::variant<std::string, HexError> decode_hex(std::string_view text) {
  const std::string_view digits = trim(text);
  // Length is counted in characters; a non-ASCII character is refused by the digit test
  // whatever its byte length, so counting bytes only matters once the text is all ASCII.
  if (utf8_char_count(digits) % 2 != 0) return HexError{"hex string must have even length"};
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int high = digit_value(digits[i]), low = digit_value(digits[i + 1]);
    if (high < 0 || low < 0) return HexError{"invalid hex digit"};
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  if (digits.size() % 2 != 0) return HexError{"invalid hex digit"};
  return bytes;
}

std::string encode_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace kivo::py
