// KIVO text written into a buffer and handed back as a Python str. An output for `KivoWriter`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "kivo/kivo.hpp"
#include "py_ref.hpp"

namespace kivo::py {

struct KeptBuffer;  // what a thread keeps from one builder for the next

class StrBuilder {
 public:
  // PERF: the buffer of the last builder on this thread is used again when it is at most
  // kKeptBytes: a text of the size written before needs no allocation, and its memory is warm.
  // A text that outgrows it goes on in an ASCII str as long as the last such text of the thread,
  // which `finish` cuts to size and returns as it is when the text is ASCII: a large text is not
  // copied at the end.
  // Throws std::bad_alloc when the first block cannot be had.
  StrBuilder();
  ~StrBuilder();
  StrBuilder(const StrBuilder&) = delete;
  StrBuilder& operator=(const StrBuilder&) = delete;

  static constexpr std::size_t kKeptBytes = 1024 * 1024;

  void operator+=(std::string_view text) {
    const std::size_t n = text.size();
    if (n > limit_ - size_) make_room(n);
    char* to = data_ + size_;
    const char* from = text.data();
    // PERF: most pieces are short keys and values; fixed-size copies that overlap compile to a
    // load and a store each, where a call to memcpy costs more than the copy.
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0 && n < 4) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    } else {
      std::memcpy(to, from, n);
    }
    size_ += n;
  }
  void operator+=(char c) {
    if (size_ == limit_) make_room(1);
    data_[size_++] = c;
  }
  void append(std::size_t count, char c) {
    // PERF: indentation is mostly a few spaces, written as sixteen where there is room.
    if (count <= 16 && limit_ - size_ >= 16) {
      const std::uint64_t lanes = 0x0101010101010101u * static_cast<unsigned char>(c);
      std::memcpy(data_ + size_, &lanes, 8);
      std::memcpy(data_ + size_ + 8, &lanes, 8);
    } else {
      if (count > limit_ - size_) make_room(count);
      std::memset(data_ + size_, c, count);
    }
    size_ += count;
  }

  // The loss of the text written so far when it is longer than the parser reads.
  std::optional<WriteLoss> reader_limit_loss();

  // A str of the UTF-8 text written (bytes that are not UTF-8 become U+FFFD), or nullptr with the
  // Python error set.
  PyObject* finish();

  // Room for `count` bytes after those written, which `commit` then counts as written.
  char* room(std::size_t count) {
    if (count > limit_ - size_) make_room(count);
    return data_ + size_;
  }
  void commit(std::size_t count) { size_ += count; }
  // Bytes that fit before the buffer must grow.
  std::size_t spare() const { return capacity_ - size_; }

 private:
  // Room for `more` bytes after those written; first the bytes written since the last look are
  // looked at (see `scan`). Throws std::bad_alloc.
  void make_room(std::size_t more);
  void grow(std::size_t more);  // throws std::bad_alloc
  // Counts the line feeds among the bytes written since the last look and notes whether any is
  // beyond ASCII. PERF: the writer stops every `kScanBytes` for this, while the bytes are still
  // in cache, so the text is not read again from memory at the end.
  void scan();

  KeptBuffer& kept_;      // this thread's (PERF: found once, not at every use)
  char* data_ = nullptr;  // from std::malloc and owned, or the text of `str_`
  PyRef str_;  // an ASCII str of `capacity_` characters, once the text outgrew the first buffer
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t limit_ = 0;    // where appends stop to call `make_room`: at most `capacity_`
  std::size_t scanned_ = 0;  // bytes looked at by `scan`
  std::size_t feeds_ = 0;    // line feeds among them
  std::uint8_t high_ = 0;    // their bytes ORed: ASCII while the high bit is clear
};

// The text is checked as it is written; this spares reading it again.
inline std::optional<WriteLoss> reader_limit_loss(StrBuilder& out) {
  return out.reader_limit_loss();
}

void append_int(StrBuilder& out, std::int64_t value);
void append_float(StrBuilder& out, double value);

}  // namespace kivo::py
