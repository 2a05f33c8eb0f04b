// Gathering records from lines, shared by the text reader and the file reader: which lines are
// record lines, comments, blank, directives or orphans, which lines form a record's block, and
// the prologue search. Each reader gives its lines through a line source, which holds their bytes
// (views into the text, or into the file reader's buffers) and reads them:
//
//   using Step = std::variant<std::monostate, RecordReady, KivolError, ...>;
//   LineRead advance();            // makes the next line current (a pushed-back line first)
//   Step stop();                   // the step that ends the read after LineRead::Stop
//   std::string_view line();       // the current line, without its LF and one trailing CR
//   std::size_t number();          // its number
//   std::size_t lines_read();      // the number of the last line read
//   bool past_end();               // the current line is past the end of the input's range
//   void push_back();              // the next advance gives the current line again
//   void begin_record();           // the current line is the record line of a new record
//   void blank_line();             // the current line is blank, after a block line
//   void block_line(bool first);   // the current line is a block line (the record's first or not)
//   GatheredText gathered();       // the record line and block, cut to MAX_KIVOL_RECORD_BYTES
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "kivo/kivol/reader_core.hpp"
#include "kivo/kivol/record_slots.hpp"
#include "kivo/parser.hpp"
#include "kivol/record_builder.hpp"

namespace kivo {

// What advancing a line source gives: a line, the end of input, or a stop (an interrupt, a read
// that failed, a prologue too far).
enum class LineRead { Line, End, Stop };

// Reads lines up to and including the prologue. Nothing when it is found; otherwise the step that
// ends the read (the reader is then done).
template <class Source>
std::optional<typename Source::Step> find_prologue(ReaderCore& core, Source& source) {
  for (;;) {
    const LineRead read = source.advance();
    if (read != LineRead::Line) {
      core.done = true;
      if (read == LineRead::Stop) return source.stop();
      return missing_prologue(source.lines_read());
    }
    PrologueScan scan;
    if (auto failure = scan_prologue(core, source.line(), source.number(), &scan)) {
      core.done = true;
      return std::move(*failure);
    }
    if (scan == PrologueScan::Found) return std::nullopt;
  }
}

// Nothing at the end of input (or from a done reader), a record (filled into `record`, whose views
// point into the source's bytes), or the error that ends the read.
template <class Source>
typename Source::Step gather_record(ReaderCore& core, Source& source, RecordSlots& record) {
  if (core.done) return std::monostate{};
  for (;;) {
    const LineRead read = source.advance();
    if (read != LineRead::Line || source.past_end()) {
      core.done = true;
      if (read == LineRead::Stop) return source.stop();
      return std::monostate{};
    }
    const std::string_view line = source.line();
    if (!plainly_record_line(core, line)) {
      const std::string_view trimmed = trim(line);
      if (trimmed.empty()) continue;
      if (is_indented(line)) {
        note_orphan(core, trimmed, source.number());
        continue;
      }
      bool is_record = false;
      if (auto failure = classify(core, trimmed, source.number(), &is_record)) {
        core.done = true;
        return std::move(*failure);
      }
      if (!is_record) continue;
    }
    if (!core.current_field_list) {
      core.done = true;
      return KivolError{KivolErrorKind::NoFieldList, source.number(),
                        "record line with no `!fields` in effect"};
    }
    break;
  }

  // The block: indented lines up to the next non-blank, non-indented line, which is read again as
  // the next line. Blank lines inside stay in the block; blank lines after it do not.
  const std::size_t record_no = source.number();
  source.begin_record();
  std::size_t block_line = 0;
  for (;;) {
    const LineRead read = source.advance();
    if (read == LineRead::End) {
      core.done = true;
      break;
    }
    if (read == LineRead::Stop) {
      core.done = true;
      return source.stop();
    }
    const std::string_view line = source.line();
    if (starts_plainly(line)) {
      source.push_back();
      break;
    }
    if (is_blank(line)) {
      if (block_line != 0) source.blank_line();
      continue;
    }
    if (!is_indented(line)) {
      source.push_back();
      break;
    }
    const bool first = block_line == 0;
    if (first) block_line = source.number();
    source.block_line(first);
  }
  build(core, RecordInput{*core.current_field_list, source.gathered(), record_no, block_line},
        record);
  return RecordReady{};
}

}  // namespace kivo
