#include "lib/lowercase.hpp"

#include <locale.h>
#include <wctype.h>

namespace kivo {

namespace {

// The C.UTF-8 locale carries the Unicode simple case mappings; without it only ASCII is folded.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at `pos`; `len` receives its length (1 for an invalid byte).
char32_t decode(std::string_view text, std::size_t pos, std::size_t* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  *len = 1;
  const unsigned char c = p[0];
  if (c < 0x80) return c;
  std::size_t n;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return kInvalid;
  }
  if (left < n) return kInvalid;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kInvalid;
  }
  *len = n;
  return cp;
}

void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const locale_t locale = unicode_locale();
  if (locale == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
}

bool is_cased(char32_t cp) {
  if (cp == kInvalid) return false;
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  const locale_t locale = unicode_locale();
  if (locale == static_cast<locale_t>(0)) return false;
  return iswupper_l(static_cast<wint_t>(cp), locale) || iswlower_l(static_cast<wint_t>(cp), locale);
}

}  // namespace

void append_lowercase(std::string& out, std::string_view text) {
  char32_t previous = kInvalid;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len;
    const char32_t cp = decode(text, pos, &len);
    if (cp == kInvalid) {
      out += text[pos];
    } else if (cp == 0x130) {
      out += "i\xCC\x87";
    } else if (cp == 0x3A3) {
      std::size_t next_len;
      const bool followed = pos + len < text.size() && is_cased(decode(text, pos + len, &next_len));
      encode(out, is_cased(previous) && !followed ? 0x3C2 : 0x3C3);
    } else {
      encode(out, lower(cp));
    }
    previous = cp;
    pos += len;
  }
}

}  // namespace kivo
