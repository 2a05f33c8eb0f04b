// Byte-wise order of keys, sped up by a head: the first eight bytes of a key packed big-endian
// and zero-padded. Where two heads differ they order as their keys do, so most comparisons of a
// sort are one integer comparison; equal heads fall back to comparing the keys.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kivo {

inline std::uint64_t key_head(std::string_view key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size();
  if constexpr (std::endian::native != std::endian::little) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) head = (head << 8) | (i < n ? p[i] : 0u);
    return head;
  }
  // PERF: loaded into registers whole or in two overlapping pieces. Bytes stored one piece at a
  // time and read back as one word stall the processor on every key.
  std::uint64_t bytes = 0;  // the first bytes, the first of them lowest
  if (n >= 8) {
    std::memcpy(&bytes, p, 8);
  } else if (n >= 4) {
    std::uint32_t low = 0, high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    bytes = low | static_cast<std::uint64_t>(high) << (8 * (n - 4));
  } else if (n > 0) {
    bytes = p[0] | static_cast<std::uint64_t>(p[n / 2]) << (8 * (n / 2)) |
            static_cast<std::uint64_t>(p[n - 1]) << (8 * (n - 1));
  }
  return __builtin_bswap64(bytes);
}

// Whether key `a` (with head `a_head`) sorts before key `b` (with head `b_head`).
inline bool key_before(std::uint64_t a_head, std::string_view a, std::uint64_t b_head,
                       std::string_view b) {
  if (a_head != b_head) return a_head < b_head;
  return a < b;
}

}  // namespace kivo
