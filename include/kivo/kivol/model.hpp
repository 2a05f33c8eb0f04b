// What every part of the record-lines format shares: the document, the record, field lists and
// declarations, diagnostics, hard errors, the limits and the shortening of user text in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/document.hpp"
#include "kivo/value.hpp"

namespace kivo {

// The only prologue version this build reads and writes.
inline constexpr std::uint32_t KIVOL_VERSION = 1;
// One record (record line plus block text); bounds the memory of every reader.
inline constexpr std::size_t MAX_KIVOL_RECORD_BYTES = 16777216;
// Declarations in one field list; bounds the per-record field map.
inline constexpr std::size_t MAX_KIVOL_FIELDS = 4096;
// Bytes of one field name.
inline constexpr std::size_t MAX_KIVOL_FIELD_NAME_BYTES = 255;
// Field lists in one document; they are all kept for the whole read.
inline constexpr std::size_t MAX_KIVOL_FIELD_LISTS = 65536;
// Records of one in-memory parse (streams have no limit).
inline constexpr std::size_t MAX_KIVOL_RECORDS = 16777216;

// The numbering is the stored form of a kind; the names are what users see.
enum class DiagnosticKind : std::uint8_t {
  MissingFields,
  ExtraFields,
  CastFailed,
  UnknownBlockKey,
  BlockFieldNotDeclared,
  OrphanBlockLine,
  ConstraintViolation,
  RecordTruncated,
};

enum class KivolErrorKind : std::uint8_t {
  MissingPrologue,
  UnsupportedVersion,
  UnknownDirective,
  NoFieldList,
  MalformedFieldList,
  DuplicateField,
  MarkerChain,
  NonDeterministicHint,
  BlockWithType,
  ZeroArity,
  Unwritable,
  LimitExceeded,
  // The caller's interrupt poll asked to stop (not a fault of the input); the Python layer
  // raises the exception its poll left pending instead.
  Interrupted,
};

std::string_view kind_name(DiagnosticKind kind);
std::string_view kind_name(KivolErrorKind kind);

// How a plain inline part is read: by its field's declared type. Any other type, or none, reads
// like no type.
enum class InlineType : std::uint8_t { Untyped, Int, Float, Bool, String };

struct FieldDecl {
  std::string name;
  std::optional<std::string> type_hint;
  bool block = false;
  Constraints constraints;

  // The type that steers conversion of inline values: the hint, else the type constraint.
  const std::string* declared_type() const {
    if (type_hint) return &*type_hint;
    return constraints.type ? &*constraints.type : nullptr;
  }
  InlineType inline_type() const;
};

// A field that takes an inline part, and how the part is read.
struct InlineField {
  std::uint32_t field = 0;  // its position in the field list
  InlineType type = InlineType::Untyped;
};

struct FieldList {
  std::vector<FieldDecl> fields;           // never empty
  std::size_t arity = 0;                   // fields not declared block; never 0
  std::vector<InlineField> inline_fields;  // the `arity` fields not declared block, in order
  std::size_t line = 0;
  // Every field set to null, in declaration order: each record's value starts as a copy, which
  // costs no hashing.
  Object blank;
};

struct Diagnostic {
  DiagnosticKind kind;
  std::string message;
  std::size_t record_index = 0;
  std::size_t line = 0;
};

// A hard error: it ends the read. Line 0 is used by the writer and for field specs.
struct KivolError {
  KivolErrorKind kind;
  std::size_t line = 0;
  std::string message;

  // "KIVOL {kind} at line {line}: {message}"
  std::string display() const;
};

// What a read or write ends with when the caller's interrupt poll asked to stop.
KivolError interrupted_error(std::size_t line);

struct KivolRecord {
  Value value;  // an Object holding every declared field of its field list
  std::vector<Diagnostic> diagnostics;
  std::size_t index = 0;
  std::size_t line = 0;
  std::size_t field_list = 0;
};

// A field of a stored record that is not null: its position in the field list and its value.
struct KivolCell {
  std::uint32_t field = 0;
  Value value;
};

// The result of an in-memory parse. Records keep no field names: a record holds the cells of its
// fields that are not null, and the names are those of its field list, shared by every record
// read under it (a copy per record made a dataset of wide records many times its text).
struct KivolDocument {
  std::uint32_t version = KIVOL_VERSION;
  // The cells of all records, one record after another, each in declaration order: record i
  // owns cells[record_cells[i]] up to (not including) cells[record_cells[i + 1]].
  std::vector<KivolCell> cells;
  std::vector<std::size_t> record_cells{0};  // one more entry than there are records
  std::vector<std::size_t> record_lines;     // parallel to the records
  std::vector<std::size_t> record_field_lists;
  std::vector<FieldList> field_lists;
  std::vector<Diagnostic> diagnostics;

  std::size_t record_count() const { return record_lines.size(); }
  std::span<const KivolCell> cells_of(std::size_t record) const {
    return std::span<const KivolCell>(cells).subspan(
        record_cells[record], record_cells[record + 1] - record_cells[record]);
  }
  // Record `record` as an Object holding every declared field of its field list.
  Value record(std::size_t record) const;
};

// Bytes of user text shown in a message before it is cut.
inline constexpr std::size_t ELIDE_BYTES = 48;

// User text for a message: at most 48 bytes, cut on a character boundary and marked with "…".
std::string elide(std::string_view text);

// "[" records "]" in canonical JSON; diagnostics and field lists are not projected.
std::string to_json(const KivolDocument& document);
// One canonical JSON record per line, each ended by a line feed.
std::string to_ndjson(const KivolDocument& document);

}  // namespace kivo
