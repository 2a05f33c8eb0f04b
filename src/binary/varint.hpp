// Integer encodings of the image body: unsigned LEB128 varints, zigzag-mapped signed integers and
// little-endian binary64 floats.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::binary {

inline constexpr int MAX_VARINT_BYTES = 10;  // 64 bits in groups of seven

constexpr std::uint64_t zigzag_encode(std::int64_t n) noexcept {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}

constexpr std::int64_t zigzag_decode(std::uint64_t v) noexcept {
  return static_cast<std::int64_t>((v >> 1) ^ (0 - (v & 1)));
}

void append_long_varint(std::string& out, std::uint64_t value);
// PERF: most varints of a body (tags' counts, string indexes of common texts) are one byte.
inline void append_varint(std::string& out, std::uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else {
    append_long_varint(out, value);
  }
}
void append_float64(std::string& out, double value);

}  // namespace kivo::binary
