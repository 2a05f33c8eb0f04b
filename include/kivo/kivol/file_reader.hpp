// Reading a record-lines file incrementally: live memory is one record (its record line, its
// block text, the current line and one line of look-ahead), however large the file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kivo/kivol/model.hpp"
#include "kivo/kivol/reader_core.hpp"
#include "kivo/kivol/record_slots.hpp"

namespace kivo {

// A failed read, a line that is not UTF-8, or a file that cannot be opened. `message` is the
// full text, e.g. "No such file or directory (os error 2)".
struct KivolIoError {
  std::string message;
  bool opening = false;    // the file could not be opened (as opposed to read)
  bool bad_split = false;  // a split that does not belong to this file as it is now
};

// The failure for the system's error number `code`.
KivolIoError io_failure(int code);
// Opens `path` for reading: its descriptor, or the failure (with `opening` set).
std::variant<int, KivolIoError> open_for_reading(const std::string& path);

struct KivolSplit;

using StreamItem = std::variant<std::monostate, KivolRecord, KivolError, KivolIoError>;
using StreamStep = std::variant<std::monostate, RecordReady, KivolError, KivolIoError>;

class KivolStreamReader {
 public:
  using Opened = std::variant<std::unique_ptr<KivolStreamReader>, KivolError, KivolIoError>;

  // Opens the file and verifies its prologue. `interrupt` is polled every
  // KIVOL_INTERRUPT_POLL_INTERVAL lines, and as often while one long line is read.
  static Opened open(const std::string& path, bool validate, const InterruptCheck& interrupt = {});
  // The same for one split of the file (see kivol/splits.hpp): the reader starts at the split's
  // start with the state recorded there (`declared`: its first split.field_lists field lists)
  // and ends before the first line at or past its end. A split that does not belong to the
  // file as it is now gives a KivolIoError with bad_split set.
  static Opened open_split(const std::string& path, const KivolSplit& split,
                           std::vector<FieldList> declared, bool validate,
                           const InterruptCheck& interrupt = {});

  ~KivolStreamReader();
  KivolStreamReader(const KivolStreamReader&) = delete;
  KivolStreamReader& operator=(const KivolStreamReader&) = delete;

  // Nothing at the end of input or once finished, the next record, or the error that ends it.
  // The first form fills `record`, whose views point into this reader's buffers.
  StreamStep next_record(RecordSlots& record);
  StreamItem next_record();

  // Version, field lists and (once finished) the trailing diagnostics.
  const ReaderCore& core() const { return core_; }
  // Lines read so far, and the file offset of the next line (of the line pushed back, if any).
  std::size_t lines_read() const { return lines_read_; }
  std::uint64_t next_line_offset() const { return pushed_back_ ? line_offset_ : consumed_; }

 private:
  // Size of the read buffer between the file and the line buffer.
  static constexpr std::size_t kReadBuffer = 65536;

  // Failed: `failure_` holds the error. Interrupted: the interrupt poll asked to stop.
  // OverBudget: `budget_` bytes were read before the line ended.
  enum class Advance { Line, End, Failed, Interrupted, OverBudget };

  // The lines of the file as a line source of the record gatherer (kivol/record_gatherer.hpp).
  class Lines;

  KivolStreamReader(int fd, bool validate, const InterruptCheck& interrupt);
  // A reader of `path`, not yet past its prologue.
  static std::variant<std::unique_ptr<KivolStreamReader>, KivolIoError> make(
      const std::string& path, bool validate, const InterruptCheck& interrupt);
  // `reader` after reading up to its prologue, or what ended the read.
  static Opened after_prologue(std::unique_ptr<KivolStreamReader> reader);
  // Makes the next line current.
  Advance advance();
  // The error for an Advance that ends the read (Failed, Interrupted, OverBudget).
  StreamStep stop(Advance step) const;
  // Appends block text while the record stays within MAX_KIVOL_RECORD_BYTES.
  void append_kept(std::string_view piece);

  int fd_;
  ReaderCore core_;
  char buffer_[kReadBuffer];
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_len_ = 0;
  std::size_t ascii_end_ = 0;  // the buffer's bytes before this one are ASCII
  bool eof_ = false;

  // The current line, at most MAX_KIVOL_RECORD_BYTES: a view of the read buffer, or of
  // line_copy_ for a line that a read splits or that is cut.
  std::string_view line_;
  std::string line_copy_;
  bool line_in_buffer_ = false;
  std::size_t line_no_ = 0;
  std::size_t dropped_ = 0;   // bytes of the current line beyond the limit, not held
  bool pushed_back_ = false;  // the current line is returned again by the next advance
  std::size_t lines_read_ = 0;
  std::size_t consumed_ = 0;       // file offset of the next byte taken from the buffer
  std::size_t line_offset_ = 0;    // file offset of the current line
  std::size_t end_ = SIZE_MAX;     // a line starting here or later is not read (a split's end)
  std::size_t budget_ = SIZE_MAX;  // bytes that may be taken (bounded during the prologue)
  std::size_t reads_ = 0;          // reads from the file, for interrupt polls in long lines

  // The record line: a view of the read buffer until the buffer is refilled, then of
  // record_copy_.
  std::string_view record_line_;
  std::string record_copy_;
  bool record_in_buffer_ = false;
  std::string block_;
  std::size_t record_size_ = 0;    // bytes of the record so far, cut or not
  std::string pending_blank_;      // blank lines after a block line, each preceded by LF
  std::size_t pending_bytes_ = 0;  // their full size, counted when a block line follows
  bool pending_cut_ = false;       // pending_blank_ stopped growing at the limit
  bool cut_ = false;               // block text reached the limit; nothing more is kept

  KivolIoError failure_;
};

}  // namespace kivo
