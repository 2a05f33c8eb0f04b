/*
 * Lower-cases UTF-8 text one decoded character at a time, remembering the previous character so a
 * capital sigma can pick its form; undecodable bytes are copied as they are and clear that
 * context.
 */
#include "lib/lowercase.hpp"

#include "kivo/utf8.hpp"

namespace kivo {

void append_lowercase(std::string& out, std::string_view text) {
  char32_t previous = 0;  // a byte that is no character counts as NUL: not cased
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8(text, pos);
    if (c.length == 0) {
      out += text[pos];
      previous = 0;
      ++pos;
      continue;
    }
    if (c.code == 0x130) {
      out += "i\xCC\x87";
    } else if (c.code == 0x3A3) {
      // Sigma becomes final only after a cased character and before no cased one: the last Σ of
      // "ΟΔΟΣ" gives ς, a lone Σ gives σ.
      const DecodedChar next = decode_utf8(text, pos + c.length);
      const bool followed = next.length != 0 && is_cased(next.code);
      append_utf8(out, is_cased(previous) && !followed ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, simple_lowercase(c.code));
    }
    previous = c.code;
    pos += c.length;
  }
}

}  // namespace kivo
