#include "kivo/kivol/file_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kivo/kivol/splits.hpp"
#include "kivo/os_files.hpp"
#include "kivo/parser.hpp"
#include "kivol/record_builder.hpp"
#include "kivol/utf8_check.hpp"

namespace kivo {

namespace {

KivolIoError os_error(int code) {
  return KivolIoError{os_error_text(code)};
}

}  // namespace

KivolStreamReader::KivolStreamReader(int fd, bool validate, const InterruptCheck& interrupt)
    : fd_(fd) {
  core_.validate = validate;
  core_.interrupt = interrupt;
  line_.reserve(256);
  record_line_.reserve(256);
  block_.reserve(256);
}

KivolStreamReader::~KivolStreamReader() {
  ::close(fd_);
}

std::variant<std::unique_ptr<KivolStreamReader>, KivolError, KivolIoError> KivolStreamReader::open(
    const std::string& path, bool validate, const InterruptCheck& interrupt) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KivolIoError failure = os_error(errno);
    failure.opening = true;
    return failure;
  }
  std::unique_ptr<KivolStreamReader> reader(new KivolStreamReader(fd, validate, interrupt));
  if (auto failure = reader->find_prologue()) return std::move(*failure);
  if (reader->finished_) return std::move(reader->failure_);
  return reader;
}

std::variant<std::unique_ptr<KivolStreamReader>, KivolError, KivolIoError>
KivolStreamReader::open_split(const std::string& path, const KivolSplit& split,
                              std::vector<FieldList> declared, bool validate,
                              const InterruptCheck& interrupt) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KivolIoError failure = os_error(errno);
    failure.opening = true;
    return failure;
  }
  std::unique_ptr<KivolStreamReader> reader(new KivolStreamReader(fd, validate, interrupt));
  const auto canonical = canonical_path(path);
  if (!canonical) return os_error(errno);
  auto mismatch = check_split(fd, *canonical, split);
  if (!mismatch && declared.size() != split.field_lists) {
    mismatch = "the split descriptor is not valid";
  }
  if (mismatch) return KivolIoError{std::move(*mismatch), false, true};
  reader->end_ = split.end;
  if (split.start == 0) {
    if (auto failure = reader->find_prologue()) return std::move(*failure);
    if (reader->finished_) return std::move(reader->failure_);
    return reader;
  }
  if (::lseek(fd, static_cast<off_t>(split.start), SEEK_SET) < 0) return os_error(errno);
  reader->consumed_ = split.start;
  reader->lines_read_ = split.line - 1;
  ReaderCore& core = reader->core_;
  core.version = split.version;
  core.field_lists = std::move(declared);
  core.current_field_list = split.current_field_list;
  core.in_block_comment = split.in_block_comment;
  core.next_record = split.index;
  return reader;
}

std::optional<KivolError> KivolStreamReader::find_prologue() {
  budget_ = MAX_KIVOL_PROLOGUE_BYTES;
  for (;;) {
    const Advance step = advance();
    if (step == Advance::End) {
      finished_ = true;
      return missing_prologue(lines_read_);
    }
    if (step != Advance::Line) {
      StreamStep failure = stop(step);
      if (auto* error = std::get_if<KivolError>(&failure)) return std::move(*error);
      return std::nullopt;  // an I/O error, left in failure_
    }
    PrologueScan scan;
    if (auto failure = scan_prologue(core_, line_, line_no_, &scan)) {
      finished_ = true;
      return failure;
    }
    if (scan == PrologueScan::Found) {
      budget_ = SIZE_MAX;
      return std::nullopt;
    }
  }
}

StreamStep KivolStreamReader::stop(Advance step) {
  finished_ = true;
  if (step == Advance::Interrupted) return interrupted_error(lines_read_ + 1);
  if (step == Advance::OverBudget) return prologue_too_far(lines_read_ + 1);
  return failure_;
}

KivolStreamReader::Advance KivolStreamReader::advance() {
  if (pushed_back_) {
    pushed_back_ = false;
    return Advance::Line;
  }
  if (interrupt_due(core_.interrupt, lines_read_ + 1)) return Advance::Interrupted;
  line_.clear();
  dropped_ = 0;
  line_offset_ = consumed_;
  bool any = false;
  for (;;) {
    if (buffer_pos_ == buffer_len_) {
      if (eof_) break;
      if (consumed_ > budget_) return Advance::OverBudget;
      // A line may be long (its excess is read and dropped) or endless (a device).
      if (interrupt_due(core_.interrupt, ++reads_)) return Advance::Interrupted;
      ssize_t n;
      // A read interrupted by a signal is retried, unless the signal asks to stop: a read
      // from a pipe may otherwise wait for ever.
      while ((n = ::read(fd_, buffer_, kReadBuffer)) < 0 && errno == EINTR) {
        if (core_.interrupt.requested()) return Advance::Interrupted;
      }
      if (n < 0) {
        failure_ = os_error(errno);
        return Advance::Failed;
      }
      if (n == 0) {
        eof_ = true;
        break;
      }
      buffer_pos_ = 0;
      buffer_len_ = static_cast<std::size_t>(n);
    }
    any = true;
    const char* begin = buffer_ + buffer_pos_;
    const std::size_t available = buffer_len_ - buffer_pos_;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', available));
    const std::size_t take = lf ? static_cast<std::size_t>(lf - begin) : available;
    const std::size_t keep = std::min(take, MAX_KIVOL_RECORD_BYTES - line_.size());
    line_.append(begin, keep);
    dropped_ += take - keep;
    buffer_pos_ += take + (lf ? 1 : 0);
    consumed_ += take + (lf ? 1 : 0);
    if (lf) break;
  }
  if (!any) return Advance::End;
  if (consumed_ > budget_) return Advance::OverBudget;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  // A cut line may end inside a character.
  for (int i = 0; i < 3 && dropped_ > 0 && find_utf8_fault(line_); ++i) line_.pop_back();
  if (const auto fault = find_utf8_fault(line_)) {
    failure_ = KivolIoError{"line " + std::to_string(lines_read_ + 1) +
                            " is not valid UTF-8 (\xC2\xA7"
                            "3.1): " +
                            describe(*fault)};
    return Advance::Failed;
  }
  if (lines_read_ == 0 && line_.size() > 2 && line_.starts_with("\xEF\xBB\xBF")) line_.erase(0, 3);
  line_no_ = ++lines_read_;
  return Advance::Line;
}

void KivolStreamReader::append_kept(std::string_view piece) {
  if (cut_) return;
  const std::size_t room = MAX_KIVOL_RECORD_BYTES - record_line_.size() - block_.size();
  if (piece.size() <= room) {
    block_.append(piece);
    return;
  }
  block_.append(utf8_prefix(piece, room));
  cut_ = true;
}

StreamItem KivolStreamReader::next_record() {
  RecordSlots record;
  StreamStep step = next_record(record);
  if (std::holds_alternative<RecordReady>(step)) {
    return record.take_record(core_.field_lists[record.field_list]);
  }
  if (auto* failure = std::get_if<KivolError>(&step)) return std::move(*failure);
  if (auto* failure = std::get_if<KivolIoError>(&step)) return std::move(*failure);
  return std::monostate{};
}

StreamStep KivolStreamReader::next_record(RecordSlots& record) {
  if (finished_) return std::monostate{};
  for (;;) {
    const Advance step = advance();
    if (step == Advance::End) {
      finished_ = true;
      return std::monostate{};
    }
    if (step != Advance::Line) return stop(step);
    if (line_offset_ >= end_) {
      finished_ = true;
      return std::monostate{};
    }
    if (!plainly_record_line(core_, line_)) {
      const std::string_view trimmed = trim(line_);
      if (trimmed.empty()) continue;
      if (is_indented(line_)) {
        note_orphan(core_, trimmed, line_no_);
        continue;
      }
      bool is_record = false;
      if (auto failure = classify(core_, trimmed, line_no_, &is_record)) {
        finished_ = true;
        return std::move(*failure);
      }
      if (!is_record) continue;
    }
    if (!core_.current_field_list) {
      finished_ = true;
      return KivolError{KivolErrorKind::NoFieldList, line_no_,
                        "record line with no `!fields` in effect"};
    }
    break;
  }

  // The record line moves out of line_ (no copy); line_ takes the old buffer for look-ahead.
  std::swap(record_line_, line_);
  const std::size_t record_no = line_no_;
  std::size_t size = record_line_.size() + dropped_;
  std::size_t block_line = 0;
  block_.clear();
  pending_blank_.clear();
  pending_bytes_ = 0;
  pending_cut_ = false;
  cut_ = record_line_.size() >= MAX_KIVOL_RECORD_BYTES;
  for (;;) {
    const Advance step = advance();
    if (step == Advance::End) {
      finished_ = true;
      break;
    }
    if (step != Advance::Line) return stop(step);
    if (starts_plainly(line_)) {
      pushed_back_ = true;
      break;
    }
    if (trim(line_).empty()) {
      if (block_line == 0) continue;
      pending_bytes_ += 1 + line_.size() + dropped_;
      if (!pending_cut_ &&
          record_line_.size() + block_.size() + pending_blank_.size() + 1 + line_.size() <=
              MAX_KIVOL_RECORD_BYTES) {
        pending_blank_ += '\n';
        pending_blank_ += line_;
      } else {
        pending_cut_ = true;
      }
      continue;
    }
    if (!is_indented(line_)) {
      pushed_back_ = true;
      break;
    }
    if (block_line == 0) {
      block_line = line_no_;
    } else {
      size += pending_bytes_ + 1;
      append_kept(pending_blank_);
      if (pending_cut_) cut_ = true;
      append_kept("\n");
    }
    size += line_.size() + dropped_;
    append_kept(line_);
    pending_blank_.clear();
    pending_bytes_ = 0;
    pending_cut_ = false;
  }
  const bool truncated = size > MAX_KIVOL_RECORD_BYTES;
  build(core_,
        RecordInput{*core_.current_field_list, truncated, size, record_line_, block_, record_no,
                    block_line},
        record);
  return RecordReady{};
}

}  // namespace kivo
