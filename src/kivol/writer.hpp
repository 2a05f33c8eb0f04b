// Canonical record-lines text from records: fields without an inline form are promoted to block
// fields and written as indented KIVO text under each record line. The output reads back into
// the same values; what could not be read back is refused with `Unwritable`.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivol/model.hpp"

namespace kivo {

// Deeper block values are not written.
inline constexpr int MAX_KIVOL_WRITE_DEPTH = 64;

// The prologue, one field list and the records under it. Records must be Objects.
std::variant<std::string, KivolError> write_lines(const std::vector<FieldDecl>& fields,
                                                  std::span<const Value> records);

// A parsed document again: each run of records read under one field list is written under it.
std::variant<std::string, KivolError> write_document(const KivolDocument& document);

// Pieces of the writer, exposed for tests.
bool inline_needs_quote(std::string_view text);
void write_float(std::string& out, double x);  // "1.0", "-3.0"; nothing for NaN or infinities
std::optional<std::string> kivo_scalar(const Value& value);
void write_kivo_entry(std::string& out, std::string_view key, const Value& value, int indent,
                      int depth);

}  // namespace kivo
