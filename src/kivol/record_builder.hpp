// Turning one collected record (its record line and block text) into the fields of a record:
// inline parts cast by declared type, block entries matched to block fields, optional
// validation. Nothing here fails; every problem becomes a diagnostic of the record.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "kivo/kivol/model.hpp"
#include "kivo/kivol/reader_core.hpp"
#include "kivo/kivol/record_slots.hpp"
#include "kivol/inline_values.hpp"

namespace kivo {

// The text of one gathered record.
struct GatheredText {
  std::string_view record_line;
  std::string_view block;  // from the first block line's indentation to the end of the last
  std::size_t size = 0;    // bytes before cutting; only for the message
  bool truncated = false;
};

// One record as gathered by a reader.
struct RecordInput {
  std::size_t field_list = 0;
  // PERF: made in place by the reader (see `gather_record`); a copy of views just stored
  // stalls on reading them back.
  GatheredText text;
  std::size_t line = 0;
  std::size_t block_line = 0;  // meaningful only when text.block is not empty
};

// Fills `out` (refilled, not appended to) with the record. Takes the record's index from `core`
// and the pending orphan diagnostics with it. Inline values view `input.text.record_line`.
void build(ReaderCore& core, const RecordInput& input, RecordSlots& out);

// Spaces and tabs (only those) removed at both ends.
std::string_view trim_wsp(std::string_view text);

// Top-level key of a block to the line it first appears on, computed on first use.
class BlockKeyLines {
 public:
  BlockKeyLines(std::string_view block, std::size_t block_line)
      : block_(block), block_line_(block_line) {}
  // The key's line, or `fallback` when the key is not on a key line of the block.
  std::size_t line_of(std::string_view key, std::size_t fallback);

 private:
  std::string_view block_;
  std::size_t block_line_;
  std::optional<Map<std::size_t>> lines_;
};

// Checks each declared field of field list `list_index` in declaration order (validating mode);
// stops at a field's first broken constraint.
void check_constraints(const FieldList& list, std::size_t list_index,
                       const std::vector<FieldSlot>& values, std::size_t record_index,
                       std::size_t record_line, BlockKeyLines& key_lines, PatternCache& patterns,
                       std::vector<Diagnostic>& out);

}  // namespace kivo
