// The facade offered to the binding, and the writers: KIVO serializer, canonical JSON (both
// directions) and the canonical formatter.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/binary.hpp"
#include "kivo/diff.hpp"
#include "kivo/document.hpp"
#include "kivo/limits.hpp"
#include "kivo/options.hpp"
#include "kivo/value.hpp"

namespace kivo {

// The first value, in writing order, whose text does not read back as the same value, and why.
struct WriteLoss {
  std::string path;         // keys joined by ".", list positions as "[i]"; empty: the whole value
  std::string_view reason;  // one of the fixed texts of the writer
};
// "KIVO text cannot hold the value at '{path}' ({reason}); it reads back differently", or the
// same about the top-level value when the path is empty.
std::string loss_message(const WriteLoss& loss);

// KIVO text, and what in it does not read back (nothing when parsing it gives the value again).
struct KivoText {
  std::string text;
  std::optional<WriteLoss> loss;
};

// KIVO text of a value; objects with sorted keys. Text that would read back as another value is
// quoted or written as a block; what no text can hold is written as before and named in `loss`.
KivoText serialize(const Value& value, int depth = 0);
// Records a loss when `written` is longer than the parser reads.
void check_reader_limits(KivoText& written);
// The loss of a written `text` longer than the parser reads, if it is.
std::optional<WriteLoss> reader_limit_loss(std::string_view text);
// The same for a text of `bytes` bytes in `lines` lines, counted as it was written.
std::optional<WriteLoss> reader_limit_loss(std::size_t bytes, std::size_t lines);
// One-line rendering of any value.
std::string format_primitive(const Value& value);
void append_primitive(std::string& out, const Value& value);

// Canonical JSON: compact, keys sorted byte-wise, floats in shortest form.
void write_json_depth(std::string& out, const Value& value, int depth);
std::string to_json(const Value& value);
// A JSON string literal (quotes included). Canonical escapes write backspace and form feed as
// backslash-u escapes; the plug-in interface writes them as backslash-b and backslash-f.
enum class JsonEscapes { Canonical, WithBackspaceAndFormFeed };
void append_json_string(std::string& out, std::string_view text,
                        JsonEscapes style = JsonEscapes::Canonical);
// `to_json(parse_with(text, true).root)`, written in one pass from a light tree; the rest of that
// parse (directives, limits, a refusal) goes to `result`, whose root stays empty. A refused text
// gives "".
std::string document_to_json(std::string_view text, ParseResult& result);

// Exactly one JSON value; on failure the error is "{description} at line {l} column {c}".
struct JsonError {
  std::string message;
};
struct JsonReadOptions {
  // The number -0 reads as Float -0.0 instead of Int 0.
  bool negative_zero_as_float = false;
};
std::variant<Value, JsonError> read_json(std::string_view text, JsonReadOptions options = {});

// Canonical layout of KIVO text: directive header, keys sorted case-insensitively, two-space
// indentation, comments removed; always ends in exactly one line feed, and always parses to what
// the text parses to. An error for a text the parser refuses.
struct FormatError {
  std::string message;
};
std::variant<std::string, FormatError> format_text(std::string_view text);

// The core operations offered to the binding. Compile and decompile join with the binary image.
struct Kivo {
  // Root object of a parse with directives and without resolution; empty for a refused text.
  static Object parse(std::string_view text);
  // Top-level comparison of two root maps.
  static DiffResult diff(const Object& a, const Object& b);
  // `.kivob` image of a document; with `resolved`, an active document is resolved first with
  // `options`. `level` is the body's compression level (0 to MAX_COMPRESSION_LEVEL, the default). A
  // text the parser refuses is an error; the structural limits it reached go to `limits`.
  static std::variant<std::string, BinaryError> compile(std::string_view text, bool resolved,
                                                        std::vector<LimitHit>* limits = nullptr,
                                                        const Options& options = {},
                                                        int level = MAX_COMPRESSION_LEVEL);
  // KIVO text of an image: directive lines, then the serialized root.
  static std::variant<KivoText, BinaryError> decompile(std::string_view image);
};

}  // namespace kivo
