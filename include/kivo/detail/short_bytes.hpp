// Searching and comparing short byte ranges without a call: lines, values, keys and record lines
// are mostly shorter than a cache line, where a call to memchr or memcmp costs more than the work.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo {

namespace find_byte_detail {

// The bytes of `word` equal to the byte repeated in `pattern`, flagged by their high bit. Only
// the lowest flag is exact (a borrow can flag a byte above a real match), which is all a search
// for the first match needs.
template <class Word>
constexpr Word matches(Word word, Word pattern) {
  constexpr Word ones = static_cast<Word>(0x0101010101010101u);
  constexpr Word highs = static_cast<Word>(0x8080808080808080u);
  const Word x = word ^ pattern;
  return (x - ones) & ~x & highs;
}

// The first `c` in [p, end), which holds `sizeof(Word)` to twice as many bytes: two loads that
// overlap in the middle.
template <class Word>
const char* find_in_two_words(const char* p, const char* end, char c) {
  const Word pattern = static_cast<Word>(0x0101010101010101u) * static_cast<unsigned char>(c);
  Word word;
  std::memcpy(&word, p, sizeof(Word));
  if (const Word found = matches(word, pattern)) return p + std::countr_zero(found) / 8;
  std::memcpy(&word, end - sizeof(Word), sizeof(Word));
  if (const Word found = matches(word, pattern)) {
    return end - sizeof(Word) + std::countr_zero(found) / 8;
  }
  return nullptr;
}

}  // namespace find_byte_detail

// Whether the `n` bytes at `a` and `b` are equal.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  const auto load = [](const char* p, auto word) {
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  if (n > 32) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load(a + i, std::uint64_t{}) != load(b + i, std::uint64_t{})) return false;
    }
    return load(a + n - 8, std::uint64_t{}) == load(b + n - 8, std::uint64_t{});
  }
  if (n >= 4) {
    return load(a, std::uint32_t{}) == load(b, std::uint32_t{}) &&
           load(a + n - 4, std::uint32_t{}) == load(b + n - 4, std::uint32_t{});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The first `c` in [p, end), or null.
inline const char* find_byte(const char* p, const char* end, char c) {
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; end - p >= 16; p += 16) {
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted)));
      if (mask != 0) return p + std::countr_zero(mask);
    }
#endif
    const std::ptrdiff_t n = end - p;
    if (n >= 8 && n <= 16) return find_byte_detail::find_in_two_words<std::uint64_t>(p, end, c);
    if (n >= 4 && n < 8) return find_byte_detail::find_in_two_words<std::uint32_t>(p, end, c);
    if (n < 4) {
      for (; p < end; ++p) {
        if (*p == c) return p;
      }
      return nullptr;
    }
  }
  return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

}  // namespace kivo
