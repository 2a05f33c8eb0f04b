// KIVO text to values: scalar casting, the constraint syntax and the document parser, plus the
// reshaping of tool documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/document.hpp"
#include "kivo/limits.hpp"
// The parser's text helpers (trim, indentation, white space) come with it.
#include "kivo/utf8.hpp"
#include "kivo/value.hpp"

namespace kivo {

// Input limits: a longer text is refused as a whole (ParseResult::refused), never read in part.
// They bound the memory and time of one parse, and the 32-bit offsets of the formatter.
inline constexpr std::size_t MAX_TEXT_BYTES = 16u * 1024 * 1024;  // whole document
inline constexpr std::size_t MAX_LINES = 2'000'000;               // lines read
// Structural limits: the document still parses, and ParseResult::limits records where the excess
// was left out. They bound what one line or one level can make the parser build.
inline constexpr std::size_t MAX_INCLUDES = 4096;          // !include lines recorded
inline constexpr std::size_t MAX_LIST_ITEMS = 1'048'576;   // items per list
inline constexpr std::size_t MAX_BLOCK_BYTES = 1'048'576;  // text of one "|" block
inline constexpr std::size_t MAX_MARKERS = 512;            // names in one marker chain
inline constexpr std::size_t MAX_ENUM_VALUES = 4096;       // pieces of an enum constraint
// Dotted metadata paths built in one parse. A path is built once per object holding keys with
// metadata; without a cap, long nested key names would make each such object cost the whole
// nesting's length in time and memory. Keys beyond the cap get no metadata.
inline constexpr std::size_t MAX_META_PATH_BYTES = 64u * 1024 * 1024;

// The standard float syntax: optional sign, digits with an optional fraction (a digit on at least
// one side of the point), optional exponent; or inf, infinity, nan in any letter case. Nothing
// else, no white space. Magnitudes beyond the double range read as infinity, tiny ones as zero.
std::optional<double> read_float(std::string_view text);
// An optional sign and one or more ASCII digits within the signed 64-bit range.
std::optional<std::int64_t> read_int(std::string_view text);

// A scalar read from text, before (or instead of) becoming a `Value`: the kind, its number, or
// a view of its text. The view refers into the text that was read, so it lives as long as it.
struct ScalarView {
  Tag tag = Tag::Null;  // String, Int, Float, Bool or Null; other kinds carry no payload
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string_view text;  // String

  static ScalarView of_text(std::string_view text) { return {Tag::String, false, 0, 0, text}; }
  static ScalarView of_int(std::int64_t i) { return {Tag::Int, false, i, 0, {}}; }
  static ScalarView of_float(double f) { return {Tag::Float, false, 0, f, {}}; }
  static ScalarView of_bool(bool b) { return {Tag::Bool, b, 0, 0, {}}; }
  // The scalar of a value; arrays, objects and secrets give their tag alone.
  static ScalarView of(const Value& value);

  Value to_value() const;
};

// Typed reading of a value text without a type hint. `cast_view` reads the same without
// allocating: a String result views `text` (between its quotes when it is quoted).
Value cast(std::string_view text);
ScalarView cast_view(std::string_view text);
// Typed reading with a type hint such as "int", "bool", "float", "string", "random:int".
Value cast_typed(std::string_view text, std::string_view hint);
// The text between "[" and "]" of a constraint bracket; unknown pieces are ignored. `enum_cut` is
// set when an enum had more than MAX_ENUM_VALUES pieces.
Constraints parse_constraints(std::string_view text, bool* enum_cut = nullptr);

// U+FEFF written first by some editors; at the start of a document it is not part of the text.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// What every reader of a whole KIVO document reads: the text without a leading UTF-8 byte-order
// mark, or why the text is refused (longer than MAX_TEXT_BYTES).
struct DocumentText {
  std::string_view text;
  std::optional<std::string> refused;
};
DocumentText document_text(std::string_view text);
// Why a text is refused: "input exceeds 16777216 bytes (got N bytes)", "input exceeds 2000000
// lines". A final line feed does not start another line.
std::string too_large_message(std::size_t size);
std::string too_many_lines_message();
// Whether the parser refuses `text` for its number of lines.
bool exceeds_line_limit(std::string_view text);
// "nesting deeper than 127 levels at line 42 (deeper keys kept one level up)" and the like; the
// hits joined with "; ".
std::string limit_message(const LimitHit& hit);
std::string limits_message(const std::vector<LimitHit>& hits);

// `directives` is true for a whole document, false only for fragments of record-lines documents:
// then no directive is recognised, lines starting with "!" are skipped, and a byte-order mark is
// not special.
ParseResult parse_with(std::string_view text, bool directives);
// False when no line of `text` can be an "!active" or "#!mode:" directive, so that its parse is
// never active (true does not mean that it is).
bool may_be_active(std::string_view text);
// False when resolving `text` cannot change it beyond dropping top-level keys that start with
// "_": no key line carries a type hint, constraint bracket or marker chain, no text holds a
// placeholder and no line can include a file or use a package. True does not mean that it does.
bool may_need_resolution(std::string_view text);

// A tool document reshaped into {tool, params} or, with `schema`, {tools: [{name, params}]}.
Value reshape_tool_output(const Value& value, bool schema);

}  // namespace kivo
