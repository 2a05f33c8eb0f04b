/*
 * Gives the format's enums the names users see, formats hard errors as one-line messages, shortens
 * user text for messages, and turns a parsed document into JSON. record(i) rebuilds one record as
 * an Object from its field list's blank object and its stored cells. to_json and to_ndjson call
 * record(i) for each record in order and write each one with write_json_depth.
 */
#include "kivo/kivol/model.hpp"

#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

namespace kivo {

// Resolves the declared type (the hint first, else the type constraint) to an inline type. A
// missing type, or any name other than the four listed, gives Untyped; for example "date" gives
// Untyped.
InlineType FieldDecl::inline_type() const {
  const std::string* type = declared_type();
  if (type == nullptr) return InlineType::Untyped;
  if (*type == "int") return InlineType::Int;
  if (*type == "float") return InlineType::Float;
  if (*type == "bool") return InlineType::Bool;
  if (*type == "string") return InlineType::String;
  return InlineType::Untyped;
}

std::string_view kind_name(DiagnosticKind kind) {
  switch (kind) {
    case DiagnosticKind::MissingFields:
      return "MissingFields";
    case DiagnosticKind::ExtraFields:
      return "ExtraFields";
    case DiagnosticKind::CastFailed:
      return "CastFailed";
    case DiagnosticKind::UnknownBlockKey:
      return "UnknownBlockKey";
    case DiagnosticKind::BlockFieldNotDeclared:
      return "BlockFieldNotDeclared";
    case DiagnosticKind::OrphanBlockLine:
      return "OrphanBlockLine";
    case DiagnosticKind::ConstraintViolation:
      return "ConstraintViolation";
    case DiagnosticKind::RecordTruncated:
      return "RecordTruncated";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from stored
  // numbering; the name is then empty.
  return "";
}

std::string_view kind_name(KivolErrorKind kind) {
  switch (kind) {
    case KivolErrorKind::MissingPrologue:
      return "MissingPrologue";
    case KivolErrorKind::UnsupportedVersion:
      return "UnsupportedVersion";
    case KivolErrorKind::UnknownDirective:
      return "UnknownDirective";
    case KivolErrorKind::NoFieldList:
      return "NoFieldList";
    case KivolErrorKind::MalformedFieldList:
      return "MalformedFieldList";
    case KivolErrorKind::DuplicateField:
      return "DuplicateField";
    case KivolErrorKind::MarkerChain:
      return "MarkerChain";
    case KivolErrorKind::NonDeterministicHint:
      return "NonDeterministicHint";
    case KivolErrorKind::BlockWithType:
      return "BlockWithType";
    case KivolErrorKind::ZeroArity:
      return "ZeroArity";
    case KivolErrorKind::Unwritable:
      return "Unwritable";
    case KivolErrorKind::LimitExceeded:
      return "LimitExceeded";
    case KivolErrorKind::Interrupted:
      return "Interrupted";
  }
  return "";
}

std::string KivolError::display() const {
  std::string out = "KIVOL ";
  out += kind_name(kind);
  out += " at line ";
  out += std::to_string(line);
  out += ": ";
  out += message;
  return out;
}

// Text of at most 48 bytes comes back whole. Longer text keeps the prefix that utf8_prefix cuts
// within 48 bytes, followed by the three-byte ellipsis, so the result is at most 51 bytes.
std::string elide(std::string_view text) {
  if (text.size() <= ELIDE_BYTES) return std::string(text);
  std::string out(utf8_prefix(text, ELIDE_BYTES));
  out += "\xE2\x80\xA6";  // U+2026
  return out;
}

// Copies the record's field list blank object, where every field is null, and overwrites each
// stored cell's entry by position. Fields with no cell stay null. index must be below
// record_count.
Value KivolDocument::record(std::size_t index) const {
  // The blank object holds the declared fields in declaration order, so cell field i is entry i.
  Object values = field_lists[record_field_lists[index]].blank;
  for (const KivolCell& cell : cells_of(index)) values.nth(cell.field).value() = cell.value;
  return Value(std::move(values));
}

// The hard error for a read stopped by an interrupt, reported at the given line.
KivolError interrupted_error(std::size_t line) {
  return KivolError{KivolErrorKind::Interrupted, line, "interrupted"};
}

std::string to_json(const KivolDocument& document) {
  std::string out;
  // The reservation guesses 64 bytes per record plus the two brackets; it only avoids regrowth.
  out.reserve(64 * document.record_count() + 2);
  out += '[';
  for (std::size_t i = 0; i < document.record_count(); ++i) {
    if (i > 0) out += ',';
    // Records are separated by commas with none trailing, so zero records give "[]".
    write_json_depth(out, document.record(i), 0);
  }
  out += ']';
  return out;
}

std::string to_ndjson(const KivolDocument& document) {
  std::string out;
  out.reserve(64 * document.record_count());
  for (std::size_t i = 0; i < document.record_count(); ++i) {
    // Each record is followed by its own line feed, so zero records give an empty string.
    write_json_depth(out, document.record(i), 0);
    out += '\n';
  }
  return out;
}

}  // namespace kivo
