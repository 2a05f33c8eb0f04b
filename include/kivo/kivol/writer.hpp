// Canonical record-lines text from records: fields without an inline form are promoted to block
// fields and written as indented KIVO text under each record line. The output reads back into
// the same values; what could not be read back is refused with `Unwritable`.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/kivol/interrupt_poll.hpp"
#include "kivo/kivol/model.hpp"

namespace kivo {

// Nesting of block values; deeper ones are refused (`Unwritable`). Half the block parser's 127
// levels, since a list item takes two.
inline constexpr int MAX_KIVOL_WRITE_DEPTH = 64;

// The prologue, one field list and the records under it. Records must be Objects. Text that
// would not read back as the same values is refused with `Unwritable`, naming the record and
// the field.
std::variant<std::string, KivolError> write_lines(const std::vector<FieldDecl>& fields,
                                                  std::span<const Value> records,
                                                  const InterruptCheck& interrupt = {});

// A parsed document again: each run of records read under one field list is written under it.
std::variant<std::string, KivolError> write_document(const KivolDocument& document,
                                                     const InterruptCheck& interrupt = {});

// Pieces of the writer, exposed for tests.
bool inline_needs_quote(std::string_view text);
void write_float(std::string& out, double x);  // "1.0", "-3.0"; nothing for NaN or infinities
std::optional<std::string> kivo_scalar(const Value& value);
void write_kivo_entry(std::string& out, std::string_view key, const Value& value, int indent,
                      int depth);

}  // namespace kivo
