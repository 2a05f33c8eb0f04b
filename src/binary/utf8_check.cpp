/*
 * Scans the text one sequence at a time, stepping over ASCII bytes singly and checking the
 * continuation bytes of each multibyte sequence against ranges set by its lead byte, and stops at
 * the first invalid sequence.
 */
#include "utf8_check.hpp"

#include <cstdint>

namespace kivo::binary {

std::optional<Utf8Fault> find_invalid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // Bounds of the first continuation byte exclude overlong forms, surrogates and > U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      // Continuation bytes, C0, C1 and F5 to FF cannot lead a sequence, so they fail with length
      // 1.
      return Utf8Fault{i, 1};
    }
    for (std::size_t k = 1; k <= need; ++k) {
      // When the text ends mid-sequence, the length is the number of bytes present, so E2 82 at
      // the end of the text gives {0, 2}.
      if (i + k >= n) return Utf8Fault{i, k};
      const std::uint8_t c = s[i + k];
      const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return Utf8Fault{i, k};
    }
    i += need + 1;
  }
  return std::nullopt;
}

}  // namespace kivo::binary
