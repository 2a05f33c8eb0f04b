#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kivo {

namespace {

// Continuation bytes a lead byte needs, and the range of its first continuation byte: the
// narrowed ranges exclude overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
struct Lead {
  std::size_t need = 0;  // 0: not a lead byte
  unsigned char lo = 0x80, hi = 0xBF;
};

inline Lead classify(unsigned char c) noexcept {
  if (c >= 0xC2 && c <= 0xDF) return {1};
  const auto byte = [](unsigned v) { return static_cast<unsigned char>(v); };
  if (c >= 0xE0 && c <= 0xEF) {
    return {2, byte(c == 0xE0 ? 0xA0 : 0x80), byte(c == 0xED ? 0x9F : 0xBF)};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    return {3, byte(c == 0xF0 ? 0x90 : 0x80), byte(c == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

inline bool continuation_ok(const Lead& lead, std::size_t k, unsigned char c) noexcept {
  return k == 1 ? (c >= lead.lo && c <= lead.hi) : (c >= 0x80 && c <= 0xBF);
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (s[i] < 0x80) return 1;
  const Lead lead = classify(s[i]);
  if (lead.need == 0 || i + lead.need >= text.size()) return 0;
  for (std::size_t k = 1; k <= lead.need; ++k) {
    if (!continuation_ok(lead, k, s[i + k])) return 0;
  }
  return lead.need + 1;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // PERF: ASCII runs are the common case; skip them eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    if (const std::size_t len = utf8_sequence_length(text, i)) {
      i += len;
      continue;
    }
    const Lead lead = classify(s[i]);
    if (lead.need == 0) return Utf8Fault{i, 1};
    for (std::size_t k = 1; k <= lead.need; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      if (!continuation_ok(lead, k, s[i + k])) return Utf8Fault{i, k};
    }
    return Utf8Fault{i, 1};  // not reached: a sequence that fails has a failing byte
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace kivo
