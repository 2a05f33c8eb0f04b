// Integer encodings of the image body: unsigned LEB128 varints, zigzag-mapped signed integers and
// little-endian binary64 floats.
#pragma once

#include <bit>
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

// Writers to memory with room for what they write (MAX_VARINT_BYTES, 8): the end of what they
// wrote.
inline char* put_varint(char* at, std::uint64_t value) noexcept {
  while (value >= 0x80) {
    *at++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<char>(value);
  return at;
}
inline char* put_float64(char* at, double value) noexcept {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    *at++ = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return at;
}

// PERF: most varints of a body (tags' counts, string indexes of common texts) are one byte.
inline void append_varint(std::string& out, std::uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else {
    char bytes[MAX_VARINT_BYTES];
    out.append(bytes, put_varint(bytes, value));
  }
}

}  // namespace kivo::binary
