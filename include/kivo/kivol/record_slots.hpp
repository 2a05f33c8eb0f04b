// The record a reader fills: one slot per declared field, kept by the reader's user and refilled
// for every record, so that an inline-only record costs no allocation. Inline values are scalars
// or views of the record line; block values are the trees the block parser made. A filled
// `RecordSlots` is valid until the next read step of the reader that filled it, since its views
// point into that reader's text or line buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kivo/kivol/model.hpp"
#include "kivo/parser.hpp"

namespace kivo {

// Where the block texts of records go instead of the `Value` trees of `FieldSlot::block`: a user
// that wants its own objects (a binding building them in one pass) parses each block into them.
// The record builder still matches the top-level keys to the declared fields, reports the block
// keys and checks the constraints, exactly as for a tree.
class BlockValues {
 public:
  virtual ~BlockValues() = default;

  // Reads a record's block text (never blank) as `parse_with(block, false)` would, replacing the
  // previous record's values. `keys` (empty on entry) receives the top-level keys of the result,
  // each once, in any order; entry i is the value under keys[i]. Keys may view `block`: they
  // stay valid until the next call and while `block` does.
  virtual void parse(std::string_view block, std::vector<std::string_view>& keys) = 0;
  // Entry `entry` seen as a scalar (a container gives its tag alone); a text view stays valid
  // until the next `parse`.
  virtual ScalarView scalar(std::size_t entry) const = 0;
};

inline constexpr std::size_t kNoBlockEntry = static_cast<std::size_t>(-1);

struct FieldSlot {
  ScalarView inline_value;     // Null when the field received no inline part
  std::optional<Value> block;  // a block field's value taken from the block text
  // With `RecordSlots::block_values` set: the entry holding this block field's value (then
  // `inline_value` is its scalar in validating mode), else kNoBlockEntry.
  std::size_t block_entry = kNoBlockEntry;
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
  // Set by the user before reading: block values go there, and `take_value`, `take_cells` and
  // `take_record` must not be used.
  BlockValues* block_values = nullptr;
  // Scratch of the block matching, kept so that a block record allocates no index.
  std::vector<std::string_view> block_keys;
  std::vector<std::size_t> block_order;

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
