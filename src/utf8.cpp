/*
 * Checks, decodes and encodes UTF-8, and answers Unicode questions about code points and white
 * space. classify and continuation_ok hold the well-formedness rules, utf8_sequence_length applies
 * them at one offset, and find_utf8_fault, utf8_lossy and decode_utf8 build on it. Non-ASCII
 * character classes come from the C.UTF-8 locale, which is opened once. The white-space helpers
 * bounds-check every read, so they accept malformed text.
 */
#include "kivo/utf8.hpp"

#include <locale.h>
#include <wctype.h>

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

// Example: E0 needs two continuation bytes, the first in A0..BF. C0, C1, F5..FF and continuation
// bytes are not lead bytes.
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
  // `i` must lie inside `text`, because this byte is read before any bounds test.
  if (s[i] < 0x80) return 1;
  const Lead lead = classify(s[i]);
  // The last byte, at i + need, must exist. Example: C3 A9 at offset 0 of a two-byte text passes,
  // since 1 < 2.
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
      // A set top bit anywhere in the word stops the skip, and the byte-wise check resumes at the
      // word's first byte.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    if (const std::size_t len = utf8_sequence_length(text, i)) {
      i += len;
      continue;
    }
    // The lead is classified again to find the failing byte. Example: E2 28 gives {i, 1}, while a
    // text ending in E2 82 gives {i, nullopt}.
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
    // Each bad byte becomes its own U+FFFD and the scan advances one byte, so a cut-off E2 82
    // yields two replacement characters.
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

DecodedChar decode_utf8(std::string_view text, std::size_t i) noexcept {
  if (i >= text.size()) return {};
  const std::size_t length = utf8_sequence_length(text, i);
  if (length == 0) return {};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + i;
  constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
  // The lead keeps 7, 5, 4 or 3 payload bits and each continuation adds 6. Example: C3 A9 gives
  // (0x03 << 6) | 0x29 = 0xE9.
  char32_t code = s[0] & kLeadBits[length - 1];
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (s[k] & 0x3F);
  return {code, length};
}

void append_utf8(std::string& out, char32_t code) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  // The code point's range picks the length. Example: 0x20AC gives E2 82 AC.
  if (code < 0x80) {
    out += byte(code);
  } else if (code < 0x800) {
    out += byte(0xC0 | (code >> 6));
    out += byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += byte(0xE0 | (code >> 12));
    out += byte(0x80 | ((code >> 6) & 0x3F));
    out += byte(0x80 | (code & 0x3F));
  } else {
    out += byte(0xF0 | (code >> 18));
    out += byte(0x80 | ((code >> 12) & 0x3F));
    out += byte(0x80 | ((code >> 6) & 0x3F));
    out += byte(0x80 | (code & 0x3F));
  }
}

std::size_t utf8_char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  // Only bytes that are not continuation bytes are counted, so C3 A9 counts as one.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

namespace {

// The C.UTF-8 locale carries the Unicode character classes and simple case mappings.
locale_t unicode_locale() {
  // When C.UTF-8 is unavailable this is 0 and the callers fall back: non-ASCII is then neither
  // alphanumeric nor cased, and lowercases to itself.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

bool is_alphanumeric(char32_t code) {
  if (code < 0x80) {
    return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
           (code >= '0' && code <= '9');
  }
  const locale_t locale = unicode_locale();
  return locale != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(code), locale);
}

bool is_cased(char32_t code) {
  // OR-ing 0x20 folds 'A'..'Z' onto 'a'..'z', while neighbours such as '@' and '[' land outside
  // that range.
  if (code < 0x80) return (code | 0x20) >= 'a' && (code | 0x20) <= 'z';
  const locale_t locale = unicode_locale();
  if (locale == static_cast<locale_t>(0)) return false;
  return iswupper_l(static_cast<wint_t>(code), locale) ||
         iswlower_l(static_cast<wint_t>(code), locale);
}

char32_t simple_lowercase(char32_t code) {
  if (code < 0x80) return (code >= 'A' && code <= 'Z') ? code + 32 : code;
  const locale_t locale = unicode_locale();
  if (locale == static_cast<locale_t>(0)) return code;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale));
}

std::size_t unicode_space_at(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char c = p[0];
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  if (c == 0xC2) return (left >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) ? 2 : 0;  // U+0085, U+00A0
  // Every remaining white-space character is three bytes long, so shorter tails are rejected
  // before p[1] and p[2] are read.
  if (left < 3) return 0;
  if (c == 0xE1) return (p[1] == 0x9A && p[2] == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE3) return (p[1] == 0x80 && p[2] == 0x80) ? 3 : 0;  // U+3000
  if (c != 0xE2) return 0;
  if (p[1] == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return ((p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF) ? 3 : 0;
  }
  return (p[1] == 0x81 && p[2] == 0x9F) ? 3 : 0;  // U+205F
}

std::string_view trim_end(std::string_view text) noexcept {
  std::size_t n = text.size();
  while (n > 0) {
    const auto last = static_cast<unsigned char>(text[n - 1]);
    if (last < 0x80) {
      if (last != ' ' && (last < '\t' || last > '\r')) break;
      --n;
    } else if (n >= 2 && unicode_space_at(text, n - 2) == 2) {
      n -= 2;
    } else if (n >= 3 && unicode_space_at(text, n - 3) == 3) {
      n -= 3;
    } else {
      break;
    }
  }
  return text.substr(0, n);
}

std::size_t indentation(std::string_view line) noexcept {
  std::size_t i = 0;
  // PERF: indentation is almost always ASCII blanks; only other lead bytes take the slow test.
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    // Other ASCII ends the run unless it is line feed through carriage return; those and non-ASCII
    // bytes go through unicode_space_at.
    if (c < 0x80 && (c < '\n' || c > '\r')) break;
    const std::size_t n = unicode_space_at(line, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::size_t indentation_within(std::string_view line, std::size_t max) noexcept {
  std::size_t at = 0;
  while (at < max) {
    const std::size_t width = unicode_space_at(line, at);
    // A character that would cross `max` is not counted. Example: a blank then U+3000 with max 2
    // gives 1. At or past the end, unicode_space_at returns 0, so a large `max` stops there.
    if (width == 0 || at + width > max) break;
    at += width;
  }
  return at;
}

std::string_view trim(std::string_view text) noexcept {
  // An all-white-space text is consumed here, which leaves an empty view for trim_end.
  const std::size_t start = indentation(text);
  return trim_end(text.substr(start));
}

std::string_view utf8_prefix(std::string_view text, std::size_t max) noexcept {
  if (text.size() <= max) return text;
  // Example: 61 C3 A9 with max 2 sees A9 at index 2, backs up to the C3 lead at 1 and returns "a".
  // text[max] exists because size > max.
  std::size_t cut = max;
  // A UTF-8 character is at most 4 bytes, so at most 3 continuation bytes precede a boundary.
  for (int back = 0; back < 3 && cut > 0; ++back) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return text.substr(0, cut);
}

}  // namespace kivo
