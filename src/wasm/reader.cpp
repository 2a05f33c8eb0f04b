#include "wasm/reader.hpp"

namespace kivo::wasm {

std::string_view Reader::name() {
  std::uint32_t n = u32();
  const std::uint8_t* at = take(n);
  std::string_view text(reinterpret_cast<const char*>(at), n);
  if (!is_valid_utf8(text)) fail("malformed UTF-8 encoding");
  return text;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  while (s < end) {
    unsigned char c = *s;
    if (c < 0x80) {
      ++s;
      continue;
    }
    std::size_t need;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - s) <= need) return false;
    for (std::size_t i = 1; i <= need; ++i) {
      if ((s[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    s += need + 1;
  }
  return true;
}

}  // namespace kivo::wasm
