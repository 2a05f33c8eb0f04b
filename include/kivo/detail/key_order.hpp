// Byte-wise order of keys, sped up by a head: the first eight bytes of a key packed big-endian
// and zero-padded. Where two heads differ they order as their keys do, so most comparisons of a
// sort are one integer comparison; equal heads fall back to comparing the keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kivo {

inline std::uint64_t key_head(std::string_view key) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), key.size() < 8 ? key.size() : 8);
  std::uint64_t head = 0;
  for (const unsigned char b : bytes) head = (head << 8) | b;
  return head;
}

// Whether key `a` (with head `a_head`) sorts before key `b` (with head `b_head`).
inline bool key_before(std::uint64_t a_head, std::string_view a, std::uint64_t b_head,
                       std::string_view b) {
  if (a_head != b_head) return a_head < b_head;
  return a < b;
}

}  // namespace kivo
