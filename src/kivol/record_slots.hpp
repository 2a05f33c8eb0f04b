// The record a reader fills: one slot per declared field, kept by the reader's user and refilled
// for every record, so that an inline-only record costs no allocation. Inline values are scalars
// or views of the record line; block values are the trees the block parser made. A filled
// `RecordSlots` is valid until the next read step of the reader that filled it, since its views
// point into that reader's text or line buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "kivol/model.hpp"
#include "parser.hpp"

namespace kivo {

struct FieldSlot {
  ScalarView inline_value;     // Null when the field received no inline part
  std::optional<Value> block;  // a block field's value taken from the block text
  // The inline part as written (between its quotes when quoted), viewing the record line.
  std::string_view text;
  bool quoted = false;

  // The field's value seen as a scalar (a block tree gives its tag alone).
  ScalarView view() const { return block ? ScalarView::of(*block) : inline_value; }
};

struct RecordSlots {
  std::vector<FieldSlot> fields;  // one per declared field, in declaration order
  std::vector<Diagnostic> diagnostics;
  std::size_t index = 0;
  std::size_t line = 0;
  std::size_t field_list = 0;

  // The record as an Object holding every field of `list` (the list it was read under). Block
  // values are moved out.
  Value take_value(const FieldList& list);
  // Appends the fields that are not null to `cells`, in declaration order; block values are
  // moved out.
  void take_cells(std::vector<KivolCell>& cells);
  KivolRecord take_record(const FieldList& list);
};

// What a read step reports when it has filled the caller's `RecordSlots`.
struct RecordReady {};

}  // namespace kivo
