// UTF-8 text over raw bytes, for every unit: validation (well-formed means no overlong forms, no
// surrogates and nothing past U+10FFFF), decoding, Unicode white space, trimming and cuts on
// character boundaries. Input may be invalid UTF-8: every read is bounds-checked, and a malformed
// sequence is neither a character nor white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

struct Utf8Fault {
  std::size_t valid_up_to = 0;        // offset of the first byte of the bad sequence
  std::optional<std::size_t> length;  // bytes of the sequence examined before it failed (1 to 3);
                                      // none when the text ends inside the sequence
};

// Length of the well-formed sequence that starts at `i` (1 to 4), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) noexcept;

// Nothing when `text` is well-formed; otherwise where and how the first bad sequence fails.
std::optional<Utf8Fault> find_utf8_fault(std::string_view text) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
  return !find_utf8_fault(text);
}

// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

struct DecodedChar {
  char32_t code = 0;
  std::size_t length = 0;  // bytes of the sequence; 0 when no well-formed sequence starts there
};
// The character at `i` (none at the end of the text).
DecodedChar decode_utf8(std::string_view text, std::size_t i) noexcept;
// Appends the encoding of `code` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code);
// Characters in `text`, counting each byte that is not a continuation byte.
std::size_t utf8_char_count(std::string_view text) noexcept;
// The longest prefix of `text` of at most `max` bytes that ends on a UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max) noexcept;

// Character classes of the C library's Unicode tables (ASCII alone when they are missing).
bool is_alphanumeric(char32_t code);
bool is_cased(char32_t code);
char32_t simple_lowercase(char32_t code);

// Length of the Unicode white-space character at `pos` (ASCII blanks and controls \t to \r,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), or 0.
std::size_t unicode_space_at(std::string_view text, std::size_t pos) noexcept;
// Bytes of the white space that begins `line`.
std::size_t indentation(std::string_view line) noexcept;
// Bytes of the whole white-space characters that begin `line` and fit within `max` bytes: a cut
// of indentation never splits a character.
std::size_t indentation_within(std::string_view line, std::size_t max) noexcept;
// `text` without trailing white space; without leading and trailing white space.
std::string_view trim_end(std::string_view text) noexcept;
std::string_view trim(std::string_view text) noexcept;
// Whether `text` is white space only (what `trim` leaves empty), in one look from the start.
inline bool is_blank(std::string_view text) noexcept {
  return indentation(text) == text.size();
}

}  // namespace kivo
