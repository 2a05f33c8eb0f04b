#include "kivo/kivol/text_reader.hpp"

#include <cstdint>
#include <string>

#include "kivo/detail/short_bytes.hpp"
#include "kivol/record_gatherer.hpp"

namespace kivo {

namespace {

// The lines of a text held in memory, as a line source of the record gatherer. The reading state
// (position, next line number, pushed-back line) lives in the ReaderCore, so that it lasts from
// one record to the next.
class TextLines {
 public:
  using Step = TextStep;

  // Lines that end past `budget` bytes of the text stop the read (the prologue search).
  TextLines(ReaderCore& core, std::string_view text, std::size_t budget = SIZE_MAX)
      : core_(core), text_(text), budget_(budget) {}

  LineRead advance() {
    if (core_.pushed_back) {
      span_ = *core_.pushed_back;
      core_.pushed_back.reset();
    } else {
      if (core_.position >= text_.size()) return LineRead::End;
      const std::size_t start = core_.position;
      const char* lf = find_byte(text_.data() + start, text_.data() + text_.size(), '\n');
      std::size_t end = lf ? static_cast<std::size_t>(lf - text_.data()) : text_.size();
      core_.position = lf ? end + 1 : end;
      if (end > start && text_[end - 1] == '\r') --end;
      span_ = LineSpan{start, end, core_.next_line++};
    }
    if (core_.position > budget_) {
      too_far_ = true;
      return LineRead::Stop;
    }
    if (interrupt_due(core_.interrupt, span_.line)) return LineRead::Stop;
    return LineRead::Line;
  }
  Step stop() const {
    if (too_far_) return prologue_too_far(span_.line);
    return interrupted_error(span_.line);
  }

  std::string_view line() const { return text_.substr(span_.start, span_.end - span_.start); }
  std::size_t number() const { return span_.line; }
  std::size_t lines_read() const { return core_.next_line - 1; }
  static constexpr bool past_end() { return false; }
  void push_back() { core_.pushed_back = span_; }

  // The record is a view of its line and one of its block, from the start of the first block
  // line to the end of the last (blank lines and line ends between them included).
  void begin_record() {
    record_line_ = line();
    block_start_ = block_end_ = 0;
  }
  static void blank_line() {}
  void block_line(bool first) {
    if (first) block_start_ = span_.start;
    block_end_ = span_.end;
  }
  GatheredText gathered() const {
    GatheredText out{record_line_, text_.substr(block_start_, block_end_ - block_start_)};
    out.size = out.record_line.size() + out.block.size();
    out.truncated = out.size > MAX_KIVOL_RECORD_BYTES;
    if (out.truncated) {
      if (out.record_line.size() < MAX_KIVOL_RECORD_BYTES) {
        out.block = utf8_prefix(out.block, MAX_KIVOL_RECORD_BYTES - out.record_line.size());
      } else {
        out.record_line = utf8_prefix(out.record_line, MAX_KIVOL_RECORD_BYTES);
        out.block = {};
      }
    }
    return out;
  }

 private:
  ReaderCore& core_;
  std::string_view text_;
  std::size_t budget_;
  LineSpan span_;
  bool too_far_ = false;
  std::string_view record_line_;
  std::size_t block_start_ = 0;
  std::size_t block_end_ = 0;
};

}  // namespace

std::variant<ReaderCore, KivolError> start(std::string_view text, bool validate,
                                           const InterruptCheck& interrupt) {
  ReaderCore core;
  core.validate = validate;
  core.interrupt = interrupt;
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) core.position = 3;
  TextLines lines(core, text, MAX_KIVOL_PROLOGUE_BYTES);
  if (auto failure = find_prologue(core, lines)) return std::get<KivolError>(std::move(*failure));
  return core;
}

TextStep next_record(ReaderCore& core, std::string_view text, RecordSlots& record) {
  TextLines lines(core, text);
  return gather_record(core, lines, record);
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
