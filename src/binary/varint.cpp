/*
 * Out-of-line appenders for the varints of the image body that need more than one byte, and for
 * binary64 floats.
 */
#include "varint.hpp"

#include <bit>

namespace kivo::binary {

// Seven bits per byte, lowest group first, with the high bit set on all but the last byte, so 300
// gives 0xAC 0x02.
void append_long_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void append_float64(std::string& out, double value) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>(bits & 0xFF));
    bits >>= 8;
  }
}

}  // namespace kivo::binary
