// The keyed 128-bit digest against published SipHash-2-4-128 vectors (key 00..0f, message
// 00..n-1), fed whole and in pieces that cross block boundaries.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "digest.hpp"

namespace kivo {
namespace {

// Splits low, then high, into bytes with the least significant first, so the result compares with
// the tags as byte arrays.
std::array<std::uint8_t, 16> digest_bytes(const Digest128& d) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(d.low >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(d.high >> (8 * i));
  }
  return out;
}

TEST(Digest, MatchesSipHash128Vectors) {
  struct Vector {
    std::size_t length;
    std::array<std::uint8_t, 16> tag;
  };
  const Vector vectors[] = {
      {0,
       {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02,
        0x93}},
      {1,
       {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc,
        0x45}},
      {8,
       {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97,
        0xb4}},
      {17,
       {0x47, 0x3d, 0x06, 0xe8, 0x73, 0x8d, 0xb8, 0x98, 0x54, 0xc0, 0x66, 0xc4, 0x7a, 0xe4, 0x77,
        0x40}},
      {63,
       {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd,
        0x7c}},
  };
  std::array<std::uint8_t, 16> key{};
  // Key bytes 0 through 15.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  for (const Vector& v : vectors) {
    std::string message;
    // Message bytes 0 through n-1.
    for (std::size_t i = 0; i < v.length; ++i) message += static_cast<char>(i);
    const std::string_view m = message;
    // siphash128 takes a list of pieces and hashes them as one joined message.
    EXPECT_EQ(digest_bytes(siphash128(key, {m})), v.tag) << v.length;
    // Cut points n/3 and n/2: for 17 bytes they are 5 and 8, giving pieces of 5, 3 and 9 bytes.
    // For 1 byte the first two pieces are empty.
    const std::size_t a = v.length / 3, b = v.length / 2;
    EXPECT_EQ(digest_bytes(siphash128(key, {m.substr(0, a), m.substr(a, b - a), m.substr(b)})),
              v.tag)
        << v.length;
  }
}

}  // namespace
}  // namespace kivo
