// What every part of the record-lines format shares: the document, the record, field lists and
// declarations, diagnostics, hard errors, the limits and the shortening of user text in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.hpp"
#include "value.hpp"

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
};

std::string_view kind_name(DiagnosticKind kind);
std::string_view kind_name(KivolErrorKind kind);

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
};

struct FieldList {
  std::vector<FieldDecl> fields;  // never empty
  std::size_t arity = 0;          // fields not declared block; never 0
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

struct KivolRecord {
  Value value;  // an Object holding every declared field of its field list
  std::vector<Diagnostic> diagnostics;
  std::size_t index = 0;
  std::size_t line = 0;
  std::size_t field_list = 0;
};

// The result of an in-memory parse. records, record_lines and record_field_lists are parallel.
struct KivolDocument {
  std::uint32_t version = KIVOL_VERSION;
  std::vector<Value> records;
  std::vector<std::size_t> record_lines;
  std::vector<std::size_t> record_field_lists;
  std::vector<FieldList> field_lists;
  std::vector<Diagnostic> diagnostics;
};

// Bytes of user text shown in a message before it is cut.
inline constexpr std::size_t ELIDE_BYTES = 48;

// User text for a message: at most 48 bytes, cut on a character boundary and marked with "…".
std::string elide(std::string_view text);

// Shortest decimal digits that read back as `x`, never in exponent form (3.0 gives "3").
// Non-finite numbers give "nan", "inf" or "-inf".
void append_shortest(std::string& out, double x);
std::string shortest(double x);

// "[" records "]" in canonical JSON; diagnostics and field lists are not projected.
std::string to_json(const KivolDocument& document);
// One canonical JSON record per line, each ended by a line feed.
std::string to_ndjson(const KivolDocument& document);

}  // namespace kivo
