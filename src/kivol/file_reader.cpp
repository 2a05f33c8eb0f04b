/*
 * Reads a record-lines file through a file descriptor in fixed-size reads, splits it into lines,
 * and feeds them to the shared reader core through `Lines`, the adapter that `find_prologue` and
 * `gather_record` drive. `open` reads the prologue under a byte budget. `open_split` instead
 * checks a split descriptor, seeks to its start and restores the core's state from it; it reads
 * the prologue only for a split at offset 0. Each `advance` yields a line as a view into the read
 * buffer when the line lies wholly there, and as a copy otherwise; a record still viewing the
 * buffer is copied out before the next read overwrites it. Kept text is capped at
 * MAX_KIVOL_RECORD_BYTES, and bytes beyond the cap are counted but dropped.
 */
#include "kivo/kivol/file_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kivo/detail/short_bytes.hpp"
#include "kivo/kivol/splits.hpp"
#include "kivo/os_files.hpp"
#include "kivo/parser.hpp"
#include "kivol/record_gatherer.hpp"
#include "kivol/utf8_check.hpp"

namespace kivo {

// The caller must pass `errno` before any other call can change it.
KivolIoError io_failure(int code) {
  return KivolIoError{os_error_text(code)};
}

std::variant<int, KivolIoError> open_for_reading(const std::string& path) {
  // With O_CLOEXEC the descriptor does not pass to programs this process executes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return fd;
  KivolIoError failure = io_failure(errno);
  // Marks a failure to open, as distinct from a later failure to read.
  failure.opening = true;
  return failure;
}

namespace {

// PERF: the length of the ASCII run at the start of `data`, found once per read so that most
// lines need no UTF-8 check of their own.
std::size_t ascii_prefix(const char* data, std::size_t size) {
  // Checks eight bytes at a time, loaded through memcpy so no unaligned access occurs, and stops
  // at the first word with a high bit set; the byte loop then finds the exact end. With 10 ASCII
  // bytes the words cover 0..7 and the bytes 8 and 9, giving 10; with a non-ASCII byte 5, the word
  // loop stops at 0 and the byte loop at 5.
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

}  // namespace

// All state lives in the reader; `advanced_` keeps the last outcome so that `stop` can turn it
// into the matching step.
class KivolStreamReader::Lines {
 public:
  using Step = StreamStep;

  explicit Lines(KivolStreamReader& reader) : r_(reader) {}

  LineRead advance() {
    advanced_ = r_.advance();
    if (advanced_ == Advance::Line) return LineRead::Line;
    return advanced_ == Advance::End ? LineRead::End : LineRead::Stop;
  }
  Step stop() const { return r_.stop(advanced_); }

  std::string_view line() const { return r_.line_; }
  std::size_t number() const { return r_.line_no_; }
  std::size_t lines_read() const { return r_.lines_read_; }
  // True once the current line starts at or after `end_`, the end offset taken from a split.
  bool past_end() const { return r_.line_offset_ >= r_.end_; }
  // The next `advance` returns the current line again without reading, because `line_` still holds
  // it.
  void push_back() { r_.pushed_back_ = true; }

  // The record line keeps viewing the read buffer while it can (see `advance`). Blank lines after
  // a block line are held until a block line follows them.
  void begin_record() {
    r_.record_in_buffer_ = r_.line_in_buffer_;
    if (r_.record_in_buffer_) {
      r_.record_line_ = r_.line_;
    } else {
      r_.record_copy_.assign(r_.line_);
      r_.record_line_ = r_.record_copy_;
    }
    // The size counts the bytes dropped from an over-long line, so the limit check sees the line's
    // length in the file.
    r_.record_size_ = r_.record_line_.size() + r_.dropped_;
    r_.block_.clear();
    r_.pending_blank_.clear();
    r_.pending_bytes_ = 0;
    r_.pending_cut_ = false;
    // The line alone fills the limit, so `append_kept` will ignore every block line.
    r_.cut_ = r_.record_line_.size() >= MAX_KIVOL_RECORD_BYTES;
  }
  void blank_line() {
    // Each held blank costs its newline and its full length in the file; the cost joins
    // `record_size_` only if a block line follows.
    r_.pending_bytes_ += 1 + r_.line_.size() + r_.dropped_;
    // A blank is kept only while the kept text stays within the limit. After one fails, later
    // blanks are dropped too and the record is marked cut once a block line follows.
    if (!r_.pending_cut_ && r_.record_line_.size() + r_.block_.size() + r_.pending_blank_.size() +
                                    1 + r_.line_.size() <=
                                MAX_KIVOL_RECORD_BYTES) {
      r_.pending_blank_ += '\n';
      r_.pending_blank_ += r_.line_;
    } else {
      r_.pending_cut_ = true;
    }
  }
  void block_line(bool first) {
    if (!first) {
      // The held blanks each begin with a newline; the extra 1 is the newline before this block
      // line.
      r_.record_size_ += r_.pending_bytes_ + 1;
      r_.append_kept(r_.pending_blank_);
      if (r_.pending_cut_) r_.cut_ = true;
      r_.append_kept("\n");
    }
    r_.record_size_ += r_.line_.size() + r_.dropped_;
    r_.append_kept(r_.line_);
    r_.pending_blank_.clear();
    r_.pending_bytes_ = 0;
    r_.pending_cut_ = false;
  }
  // The last field reports the record's size in the file over the limit, even when its kept text
  // was cut to fit.
  GatheredText gathered() const {
    return GatheredText{r_.record_line_, r_.block_, r_.record_size_,
                        r_.record_size_ > MAX_KIVOL_RECORD_BYTES};
  }

 private:
  KivolStreamReader& r_;
  Advance advanced_ = Advance::Line;
};

// The reader owns `fd`, and its destructor closes it.
KivolStreamReader::KivolStreamReader(int fd, bool validate, const InterruptCheck& interrupt)
    : fd_(fd) {
  core_.validate = validate;
  core_.interrupt = interrupt;
  line_copy_.reserve(256);
  record_copy_.reserve(256);
  block_.reserve(256);
}

KivolStreamReader::~KivolStreamReader() {
  ::close(fd_);
}

// The reader takes the descriptor at once, so it is closed even when the prologue or split check
// fails later.
std::variant<std::unique_ptr<KivolStreamReader>, KivolIoError> KivolStreamReader::make(
    const std::string& path, bool validate, const InterruptCheck& interrupt) {
  auto opened = open_for_reading(path);
  if (auto* failure = std::get_if<KivolIoError>(&opened)) return std::move(*failure);
  return std::unique_ptr<KivolStreamReader>(
      new KivolStreamReader(std::get<int>(opened), validate, interrupt));
}

KivolStreamReader::Opened KivolStreamReader::after_prologue(
    std::unique_ptr<KivolStreamReader> reader) {
  // The prologue must end within MAX_KIVOL_PROLOGUE_BYTES consumed bytes, or `advance` returns
  // OverBudget; records have no such budget.
  reader->budget_ = MAX_KIVOL_PROLOGUE_BYTES;
  Lines lines(*reader);
  // `find_prologue` returns a value only when it fails.
  if (auto end = find_prologue(reader->core_, lines)) {
    if (auto* failure = std::get_if<KivolError>(&*end)) return std::move(*failure);
    return std::get<KivolIoError>(std::move(*end));
  }
  reader->budget_ = SIZE_MAX;
  return reader;
}

KivolStreamReader::Opened KivolStreamReader::open(const std::string& path, bool validate,
                                                  const InterruptCheck& interrupt) {
  auto made = make(path, validate, interrupt);
  if (auto* failure = std::get_if<KivolIoError>(&made)) return std::move(*failure);
  return after_prologue(std::get<std::unique_ptr<KivolStreamReader>>(std::move(made)));
}

KivolStreamReader::Opened KivolStreamReader::open_split(const std::string& path,
                                                        const KivolSplit& split,
                                                        std::vector<FieldList> declared,
                                                        bool validate,
                                                        const InterruptCheck& interrupt) {
  auto made = make(path, validate, interrupt);
  if (auto* failure = std::get_if<KivolIoError>(&made)) return std::move(*failure);
  auto reader = std::get<std::unique_ptr<KivolStreamReader>>(std::move(made));
  const auto canonical = canonical_path(path);
  if (!canonical) return io_failure(errno);
  auto mismatch = check_split(reader->fd_, *canonical, split);
  // A descriptor whose field-list count differs from the lists passed in is refused.
  if (!mismatch && declared.size() != split.field_lists) {
    mismatch = "the split descriptor is not valid";
  }
  if (mismatch) return KivolIoError{std::move(*mismatch), false, true};
  reader->end_ = split.end;
  // A split at offset 0 reads the prologue itself, and `declared` is not used.
  if (split.start == 0) return after_prologue(std::move(reader));
  if (::lseek(reader->fd_, static_cast<off_t>(split.start), SEEK_SET) < 0) {
    return io_failure(errno);
  }
  reader->consumed_ = split.start;
  // The next line read then gets the number `split.line`.
  reader->lines_read_ = split.line - 1;
  ReaderCore& core = reader->core_;
  core.version = split.version;
  core.field_lists = std::move(declared);
  core.current_field_list = split.current_field_list;
  core.in_block_comment = split.in_block_comment;
  core.next_record = split.index;
  return reader;
}

StreamStep KivolStreamReader::stop(Advance step) const {
  // The line reported is the one that was about to be read.
  if (step == Advance::Interrupted) return interrupted_error(lines_read_ + 1);
  if (step == Advance::OverBudget) return prologue_too_far(lines_read_ + 1);
  return failure_;
}

KivolStreamReader::Advance KivolStreamReader::advance() {
  // `line_` still holds the pushed-back line, so no bytes are read.
  if (pushed_back_) {
    pushed_back_ = false;
    return Advance::Line;
  }
  // Polls once every INTERRUPT_POLL_INTERVAL lines.
  if (interrupt_due(core_.interrupt, lines_read_ + 1)) return Advance::Interrupted;
  line_ = {};
  line_copy_.clear();
  bool copied = false;  // the line is in line_copy_
  dropped_ = 0;
  line_offset_ = consumed_;
  bool any = false;
  bool ascii = true;  // the bytes kept are ASCII, so valid UTF-8
  for (;;) {
    if (buffer_pos_ == buffer_len_) {
      if (eof_) break;
      if (consumed_ > budget_) return Advance::OverBudget;
      // A line may be long (its excess is read and dropped) or endless (a device).
      if (interrupt_due(core_.interrupt, ++reads_)) return Advance::Interrupted;
      if (record_in_buffer_) {
        // The read overwrites the record line's bytes.
        record_copy_.assign(record_line_);
        record_line_ = record_copy_;
        record_in_buffer_ = false;
      }
      ssize_t n;
      // A read interrupted by a signal is retried, unless the signal asks to stop: a read
      // from a pipe may otherwise wait for ever.
      while ((n = ::read(fd_, buffer_, kReadBuffer)) < 0 && errno == EINTR) {
        if (core_.interrupt.requested()) return Advance::Interrupted;
      }
      if (n < 0) {
        failure_ = io_failure(errno);
        return Advance::Failed;
      }
      // End of file: the loop breaks so that a last line without a newline is still returned.
      if (n == 0) {
        eof_ = true;
        break;
      }
      buffer_pos_ = 0;
      buffer_len_ = static_cast<std::size_t>(n);
      ascii_end_ = ascii_prefix(buffer_, buffer_len_);
    }
    any = true;
    const char* begin = buffer_ + buffer_pos_;
    const std::size_t available = buffer_len_ - buffer_pos_;
    const char* lf = find_byte(begin, begin + available, '\n');
    const std::size_t take = lf ? static_cast<std::size_t>(lf - begin) : available;
    // At most MAX_KIVOL_RECORD_BYTES are kept per line. A line of that size plus 10, all in one
    // buffer, keeps the limit's worth of bytes in `line_copy_` and adds 10 to `dropped_`.
    const std::size_t keep = std::min(take, MAX_KIVOL_RECORD_BYTES - line_copy_.size());
    // The line counts as ASCII only while every kept byte lies in a buffer's leading ASCII run; a
    // later fill starts at position 0 of its own run.
    ascii = ascii && buffer_pos_ + keep <= ascii_end_;
    // A view is possible only when the line starts and ends in this buffer and nothing was
    // dropped.
    if (!copied && lf != nullptr && keep == take) {
      line_ = std::string_view(begin, keep);  // PERF: the whole line is in the buffer
    } else {
      line_copy_.append(begin, keep);
      copied = true;
    }
    dropped_ += take - keep;
    // The newline is consumed but never kept.
    buffer_pos_ += take + (lf ? 1 : 0);
    consumed_ += take + (lf ? 1 : 0);
    if (lf) break;
  }
  if (copied) line_ = line_copy_;
  line_in_buffer_ = !copied;
  // After "a\n" the next call reads 0 bytes and returns End, so a final newline yields no extra
  // empty line.
  if (!any) return Advance::End;
  if (consumed_ > budget_) return Advance::OverBudget;
  if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
  // A cut line may end inside a character.
  for (int i = 0; i < 3 && !ascii && dropped_ > 0 && find_utf8_fault(line_); ++i) {
    line_.remove_suffix(1);
  }
  // Only lines with a byte outside the ASCII runs pay for the UTF-8 check.
  if (const auto fault = ascii ? std::nullopt : find_utf8_fault(line_)) {
    failure_ = KivolIoError{"line " + std::to_string(lines_read_ + 1) +
                            " is not valid UTF-8 (\xC2\xA7"
                            "3.1): " +
                            describe(*fault)};
    return Advance::Failed;
  }
  // A byte-order mark is removed only from the first line of the file.
  if (lines_read_ == 0 && line_.size() > 2 && line_.starts_with("\xEF\xBB\xBF")) {
    line_.remove_prefix(3);
  }
  line_no_ = ++lines_read_;
  return Advance::Line;
}

// Once cut, the record keeps nothing more. Otherwise the piece fills the room left under the
// limit, and `utf8_prefix` trims it so the kept text does not end inside a character.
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

// A ready record is built against the field list it names; the end of input gives an empty
// `monostate`.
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
  Lines lines(*this);
  return gather_record(core_, lines, record);
}

}  // namespace kivo
