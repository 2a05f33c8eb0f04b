// Internals shared by the parser's units: allocation-free forms of the key-line splitter and the
// comment stripper, and the number readers. For the parser's units and the parser template only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kivo/detail/short_bytes.hpp"
#include "kivo/parser.hpp"

namespace kivo::parser_detail {

// Empty containers as the parser hands them to a tree builder: by their tag alone, so that
// opening one allocates nothing the builder does not keep.
inline constexpr ScalarView kEmptyArray{Tag::Array, false, 0, 0, {}};
inline constexpr ScalarView kEmptyObject{Tag::Object, false, 0, 0, {}};

// Standard decimal floating-point syntax: optional sign, digits with an optional fraction (at
// least one digit in all), optional exponent; also "inf", "infinity" and "nan" in any case.
// Magnitudes beyond the double range read as infinity, tiny ones as zero.
bool read_float(std::string_view text, double* out);

// Standard signed integer: optional "+" or "-", then one or more digits and nothing else, within
// 64 bits.
bool read_int(std::string_view text, std::int64_t* out);

// A key line split into views of the line it came from. `markers` and `args` are scratch buffers
// the caller may reuse between lines, so splitting a line allocates nothing once they have grown.
struct KeyLineView {
  std::string_view key;
  std::optional<std::string_view> type_hint;
  std::optional<std::string_view> constraint_text;
  std::vector<std::string_view> markers;
  std::vector<std::string_view> args;
  std::string_view value;
  bool markers_cut = false;  // the chain had more than MAX_MARKERS names
};

// Whether a trimmed line starting with `first` can be a key line: comments, list items, type
// hints, constraint brackets and marker chains cannot begin one.
constexpr bool can_start_key_line(char first) {
  switch (first) {
    case '#':
    case '(':
    case '-':
    case '/':
    case ':':
    case '[':
      return false;
    default:
      return true;
  }
}

// Fills `out` and returns true for a key line; false (with `out` unspecified) otherwise.
bool split_key_line(std::string_view line, KeyLineView& out);

std::string_view strip_comment_view(std::string_view text);

}  // namespace kivo::parser_detail

namespace kivo::parser_detail {

enum class DirectiveRead : std::uint8_t {
  NotDirective,    // read the line as an ordinary line
  Read,            // done with the line
  IncludeDropped,  // an "!include" line beyond MAX_INCLUDES: done with the line, nothing recorded
};

// Reads a directive line ("!active", "!include ...", "#!mode: ...") into `result`.
DirectiveRead read_directive(std::string_view trimmed, ParseResult& result);

}  // namespace kivo::parser_detail
