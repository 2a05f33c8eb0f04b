/*
 * Implements the body reads that need more than one byte: a shared throw helper, little-endian
 * doubles and LEB128 varints, all built on the bounds-checked `byte` and `bytes`.
 */
#include "body_reader.hpp"

#include <bit>

#include "varint.hpp"

namespace kivo::binary {

void fail(std::string message) {
  throw DecodeError{std::move(message)};
}

double BodyReader::float64(std::string_view missing) {
  std::string_view raw = bytes(8, missing);
  std::uint64_t bits = 0;
  // Folding from raw[7] down to raw[0] leaves raw[0] in the lowest bits, which makes the value
  // little-endian.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<std::uint8_t>(raw[i]);
  return std::bit_cast<double>(bits);
}

std::uint64_t BodyReader::varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < MAX_VARINT_BYTES - 1; ++i) {
    std::uint8_t b = byte("unexpected end of data in varint");
    // Each byte adds its low seven bits above the earlier ones, and a clear top bit ends the
    // number early.
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  // The tenth byte ends the number: only its lowest bit still fits (as bit 63).
  std::uint8_t last = byte("unexpected end of data in varint");
  // A continuation bit on the last allowed byte would need more than 64 bits.
  if (last & 0x80) fail("varint overflow");
  return value | (static_cast<std::uint64_t>(last & 1) << 63);
}

}  // namespace kivo::binary
