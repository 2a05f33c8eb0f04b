#include "kivo/kivol/text_reader.hpp"

#include <string>

#include "kivo/parser.hpp"
#include "kivol/record_builder.hpp"

namespace kivo {

TextStep next_record(ReaderCore& core, std::string_view text, RecordSlots& record) {
  if (core.done) return std::monostate{};
  while (const auto span = read_line(core, text)) {
    if (interrupt_due(core.interrupt, span->line)) {
      core.done = true;
      return interrupted_error(span->line);
    }
    const std::string_view line = text.substr(span->start, span->end - span->start);
    if (!plainly_record_line(core, line)) {
      const std::string_view trimmed = trim(line);
      if (trimmed.empty()) continue;
      if (is_indented(line)) {
        note_orphan(core, trimmed, span->line);
        continue;
      }
      bool is_record = false;
      if (auto failure = classify(core, trimmed, span->line, &is_record)) {
        core.done = true;
        return std::move(*failure);
      }
      if (!is_record) continue;
    }
    if (!core.current_field_list) {
      core.done = true;
      return KivolError{KivolErrorKind::NoFieldList, span->line,
                        "record line with no `!fields` in effect"};
    }

    // The block: indented lines up to the next non-blank, non-indented line, which is read
    // again as the next line. Blank lines inside stay in the block; blank lines after it do not.
    std::size_t block_start = 0, block_end = 0, block_line = 0;
    while (const auto next = read_line(core, text)) {
      if (interrupt_due(core.interrupt, next->line)) {
        core.done = true;
        return interrupted_error(next->line);
      }
      const std::string_view candidate = text.substr(next->start, next->end - next->start);
      if (starts_plainly(candidate)) {
        core.pushed_back = next;
        break;
      }
      if (trim(candidate).empty()) continue;
      if (!is_indented(candidate)) {
        core.pushed_back = next;
        break;
      }
      if (block_line == 0) {
        block_start = next->start;
        block_line = next->line;
      }
      block_end = next->end;
    }
    std::string_view record_line = line;
    std::string_view block = text.substr(block_start, block_end - block_start);
    const std::size_t size = record_line.size() + block.size();
    const bool truncated = size > MAX_KIVOL_RECORD_BYTES;
    if (truncated) {
      if (record_line.size() < MAX_KIVOL_RECORD_BYTES) {
        block = utf8_prefix(block, MAX_KIVOL_RECORD_BYTES - record_line.size());
      } else {
        record_line = utf8_prefix(record_line, MAX_KIVOL_RECORD_BYTES);
        block = {};
      }
    }
    build(core,
          RecordInput{*core.current_field_list, truncated, size, record_line, block, span->line,
                      block_line},
          record);
    return RecordReady{};
  }
  core.done = true;
  return std::monostate{};
}

std::variant<KivolDocument, KivolError> parse_lines_with(std::string_view text, bool validate,
                                                         const InterruptCheck& interrupt) {
  auto started = start(text, validate, interrupt);
  if (auto* failure = std::get_if<KivolError>(&started)) return std::move(*failure);
  ReaderCore& core = std::get<ReaderCore>(started);
  KivolDocument document;
  RecordSlots record;
  for (;;) {
    TextStep step = next_record(core, text, record);
    if (auto* failure = std::get_if<KivolError>(&step)) return std::move(*failure);
    if (!std::holds_alternative<RecordReady>(step)) break;
    if (document.record_count() == MAX_KIVOL_RECORDS) {
      return KivolError{
          KivolErrorKind::LimitExceeded, record.line,
          "more than " + std::to_string(MAX_KIVOL_RECORDS) + " records in an in-memory parse"};
    }
    record.take_cells(document.cells);
    document.record_cells.push_back(document.cells.size());
    document.record_lines.push_back(record.line);
    document.record_field_lists.push_back(record.field_list);
    for (auto& diagnostic : record.diagnostics) {
      document.diagnostics.push_back(std::move(diagnostic));
    }
  }
  for (auto& diagnostic : core.pending_diagnostics) {
    document.diagnostics.push_back(std::move(diagnostic));
  }
  document.version = core.version;
  document.field_lists = std::move(core.field_lists);
  return document;
}

}  // namespace kivo
