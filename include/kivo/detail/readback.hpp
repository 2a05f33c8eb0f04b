// How a writer must put text so that the document parser reads it back unchanged. The rules are
// the parser's own (casting, comment cutting, block lines, key lines, directives), decided here
// once for every writer of KIVO text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "kivo/parser.hpp"

namespace kivo {

// The form in which a `String` reads back as the same text.
enum class TextForm : std::uint8_t {
  Plain,      // as it is, after the key or the "- " of an item
  Quoted,     // between single quotes: bare, it would read as another kind, lose blanks at its
              // ends, open a block, or be taken for a comment at the head of an item's key line
  Block,      // a "|" block: it spans lines or holds a comment marker, and no line is blank,
              // starts or ends with white space, is a comment or a directive
  KeepBlock,  // a "|+" block: as Block, but lines after the first may start with white space
  None,       // no form reads back as this text
};

// The full rules behind `text_form` and `writable_key`.
TextForm text_form_of(std::string_view text);
bool writable_key_of(std::string_view key);

namespace readback_detail {

constexpr bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// PERF: the fast paths below test eight bytes at a time, since they run once per key and text.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

constexpr std::uint64_t has_zero_byte(std::uint64_t w) {
  return (w - kOnes) & ~w & kHighs;
}

// Whether a byte of `w` is outside "!" to "~" (a blank, a control or a non-ASCII byte) or, with
// `Key`, is one of the characters that end a key.
template <bool Key>
constexpr bool has_odd_byte(std::uint64_t w) {
  std::uint64_t odd = ((w - kOnes * 0x21) & ~w) | (w + kOnes * (127 - 0x7E)) | w;
  if constexpr (Key) {
    odd |= has_zero_byte(w ^ (kOnes * '(')) | has_zero_byte(w ^ (kOnes * ':')) |
           has_zero_byte(w ^ (kOnes * '['));
  }
  return (odd & kHighs) != 0;
}

inline std::uint64_t load(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// Whether every byte of `text` is printable ASCII ("!" to "~") and, with `Key`, none ends a key.
template <bool Key>
inline bool plain_bytes(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (has_odd_byte<Key>(load(p + i, 8))) return false;
    }
    return !has_odd_byte<Key>(load(p + n - 8, 8));  // the last eight, overlapping
  }
  if (n >= 4) return !has_odd_byte<Key>(load(p, 4) | load(p + n - 4, 4) << 32);
  std::uint64_t w = kOnes * 'a';  // a filler that is plain for both
  for (std::size_t i = 0; i < n; ++i) w = (w << 8) | static_cast<unsigned char>(p[i]);
  return !has_odd_byte<Key>(w);
}

}  // namespace readback_detail

// Single quotes are taken off without looking inside (there are no escapes), so any one-line text
// without a comment marker is Plain or Quoted.
inline TextForm text_form(std::string_view text) {
  using namespace readback_detail;
  // PERF: most texts are short runs of printable ASCII without blanks. Such a text reads back as
  // itself unless it starts like a number, a quote, a comment or a block, or spells "true",
  // "false" or "null".
  if (!text.empty() && plain_bytes<false>(text)) {
    switch (text[0]) {
      case '\'':
      case '"':
      case '#':
      case '|':
        break;
      case '/':
        if (text.size() == 1 || text[1] != '/') return TextForm::Plain;
        break;
      case 't':
      case 'f':
      case 'n':
        if (text.size() > 5) return TextForm::Plain;
        break;
      default:
        if ((text[0] < '0' || text[0] > '9') && text[0] != '-') return TextForm::Plain;
        if (cast_view(text).tag == Tag::String) return TextForm::Plain;
        break;
    }
  }
  return text_form_of(text);
}

// Whether `key` reads back as itself at the head of a key line, followed by a space and a value or
// standing alone: no white space, "(", ":" or "[" inside it, no comment, list or bracket character
// first, no blanks at its ends, not a directive and not a key the parser refuses.
inline bool writable_key(std::string_view key) {
  using namespace readback_detail;
  // PERF: most keys are printable ASCII words that start with a letter or "_"; only the words the
  // parser skips and the characters that split a key line need the full rules.
  if (!key.empty() && (letter(key[0]) || key[0] == '_') && plain_bytes<true>(key)) {
    return key != "__proto__" && key != "prototype" && key != "constructor";
  }
  return writable_key_of(key);
}

}  // namespace kivo
