// KIVO text writer for `Value` trees: `format_primitive` for one-line renderings and `serialize`
// for documents, which quotes or blocks text where that makes it read back unchanged.

#include "kivo/kivo_writer.hpp"
#include "number_text.hpp"
#include "value_view.hpp"

namespace kivo {

// Runs the generic writer over a ValueView whose nodes are pointers into the tree; depth 0 starts
// the array nesting count at the top.
void append_primitive(std::string& out, const Value& value) {
  ValueView view;
  KivoWriter<ValueView>(view, out).primitive(&value, 0);
}

std::string format_primitive(const Value& value) {
  std::string out;
  append_primitive(out, value);
  return out;
}

KivoText serialize(const Value& value, int depth) {
  ValueView view;
  return write_document(view, &value, depth);
}

// Byte size is checked before line count, so only the first limit exceeded is reported; the empty
// path blames the whole text rather than one value.
std::optional<WriteLoss> reader_limit_loss(std::string_view text) {
  if (text.size() > MAX_TEXT_BYTES) return WriteLoss{{}, loss_reason::kLongText};
  if (exceeds_line_limit(text)) return WriteLoss{{}, loss_reason::kManyLines};
  return std::nullopt;
}

std::optional<WriteLoss> reader_limit_loss(std::size_t bytes, std::size_t lines) {
  if (bytes > MAX_TEXT_BYTES) return WriteLoss{{}, loss_reason::kLongText};
  if (lines > MAX_LINES) return WriteLoss{{}, loss_reason::kManyLines};
  return std::nullopt;
}

// A loss already recorded by the write is kept; the reader limits are checked only when none was
// found.
void check_reader_limits(KivoText& written) {
  if (!written.loss) written.loss = reader_limit_loss(written.text);
}

// With path "p" the message reads "KIVO text cannot hold the value at 'p' (reason); it reads back
// differently".
std::string loss_message(const WriteLoss& loss) {
  std::string message = "KIVO text cannot hold ";
  if (loss.path.empty()) {
    message += "the whole value";
  } else {
    message += "the value at '";
    message += loss.path;
    message += '\'';
  }
  message += " (";
  message += loss.reason;
  message += "); it reads back differently";
  return message;
}

}  // namespace kivo
