// Unicode white space and UTF-8 boundaries over raw bytes. Input may be invalid UTF-8: every
// read is bounds-checked and a malformed sequence is simply not white space.
#include <cstring>

#include "detail.hpp"
#include "parser.hpp"

namespace kivo {

namespace parser_detail {

std::size_t space_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char c = p[0];
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  if (c == 0xC2) return (left >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) ? 2 : 0;  // U+0085, U+00A0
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

std::string_view trim_end(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0) {
    const auto last = static_cast<unsigned char>(text[n - 1]);
    if (last < 0x80) {
      if (last != ' ' && (last < '\t' || last > '\r')) break;
      --n;
    } else if (n >= 2 && space_at(text, n - 2) == 2) {
      n -= 2;
    } else if (n >= 3 && space_at(text, n - 3) == 3) {
      n -= 3;
    } else {
      break;
    }
  }
  return text.substr(0, n);
}

}  // namespace parser_detail

bool is_unicode_space(std::string_view text, std::size_t pos, std::size_t* len) {
  const std::size_t n = parser_detail::space_at(text, pos);
  if (len != nullptr) *len = n;
  return n != 0;
}

std::size_t indentation(std::string_view line) {
  std::size_t i = 0;
  // PERF: indentation is almost always ASCII blanks; only other lead bytes take the slow test.
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c < 0x80 && (c < '\n' || c > '\r')) break;
    const std::size_t n = parser_detail::space_at(line, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::size_t indentation_within(std::string_view line, std::size_t max) {
  std::size_t at = 0;
  while (at < max) {
    const std::size_t width = parser_detail::space_at(line, at);
    if (width == 0 || at + width > max) break;
    at += width;
  }
  return at;
}

std::string_view trim(std::string_view text) {
  const std::size_t start = indentation(text);
  return parser_detail::trim_end(text.substr(start));
}

std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  // A UTF-8 character is at most 4 bytes, so at most 3 continuation bytes precede a boundary.
  for (int back = 0; back < 3 && cut > 0; ++back) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return text.substr(0, cut);
}

}  // namespace kivo
