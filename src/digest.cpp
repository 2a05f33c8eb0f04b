/*
 * Computes SipHash-2-4 with 128-bit output over the concatenation of several texts, streamed part
 * by part, and supplies a per-process random key for keyed_digest. SipState holds the four state
 * words. compress mixes in one 8-byte word with two rounds and finish runs four, the 2 and 4 of
 * the name. Part boundaries are not hashed, so {"ab", "c"} and {"abc"} give the same digest.
 */
#include "digest.hpp"

#include <sys/random.h>

#include <bit>
#include <cstring>

namespace kivo {

namespace {

// Little-endian whatever the host's byte order: p[0] becomes the least significant byte.
std::uint64_t load_le(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  std::uint64_t finish(std::uint8_t marker) noexcept {
    v2 ^= marker;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::array<std::uint8_t, 16> process_key() noexcept {
  std::array<std::uint8_t, 16> key{};
  // An error and a short read both take the fallback.
  if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) {
    // No system randomness: still distinct per process, though no longer secret.
    const std::uint64_t a = reinterpret_cast<std::uintptr_t>(&key) ^ 0x9E3779B97F4A7C15ull;
    std::memcpy(key.data(), &a, 8);
  }
  return key;
}

}  // namespace

Digest128 siphash128(const std::array<std::uint8_t, 16>& key,
                     std::initializer_list<std::string_view> parts) noexcept {
  const std::uint64_t k0 = load_le(key.data());
  const std::uint64_t k1 = load_le(key.data() + 8);
  // The SipHash key setup; 0xee in v1 selects the 128-bit output.
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull ^ 0xee,
             k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  std::uint8_t block[8];
  std::size_t filled = 0;
  std::uint64_t total = 0;
  for (std::string_view part : parts) {
    total += part.size();
    const auto* p = reinterpret_cast<const std::uint8_t*>(part.data());
    std::size_t n = part.size();
    // Tops up a block left partly filled by the previous part before whole words are read straight
    // from the input. With parts of 3 and 9 bytes, 5 bytes complete the first block and the last 4
    // wait in block.
    while (filled > 0 && n > 0) {
      block[filled++] = *p++;
      --n;
      if (filled == 8) {
        s.compress(load_le(block));
        filled = 0;
      }
    }
    for (; n >= 8; p += 8, n -= 8) s.compress(load_le(p));
    if (n > 0) {  // the loop above emptied the block, and fewer than 8 bytes are left
      std::memcpy(block, p, n);
      filled = n;
    }
  }
  // The final word holds the total length modulo 256 in its top byte and the 0 to 7 leftover bytes
  // below it.
  std::uint64_t last = total << 56;
  for (std::size_t i = 0; i < filled; ++i) last |= std::uint64_t{block[i]} << (8 * i);
  s.compress(last);
  Digest128 out;
  out.low = s.finish(0xee);
  // The high half continues from the state the first finish left, with 0xdd mixed into v1.
  s.v1 ^= 0xdd;
  out.high = s.finish(0);
  return out;
}

Digest128 keyed_digest(std::initializer_list<std::string_view> parts) noexcept {
  // The key is drawn once, on the first call, and shared by every later call, so digests differ
  // from one process to the next.
  static const std::array<std::uint8_t, 16> key = process_key();
  return siphash128(key, parts);
}

}  // namespace kivo
