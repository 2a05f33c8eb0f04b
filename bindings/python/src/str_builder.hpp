// A Python str written in place: text is appended straight into the str's own storage, which
// grows by reallocation (large blocks move by remapping, not copying), so the finished str is the
// buffer itself and no copy of the text is made. An output for `KivoWriter`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "py_ref.hpp"

namespace kivo::py {

class StrBuilder {
 public:
  // Throws std::bad_alloc (no Python error left set) when the first block cannot be had.
  explicit StrBuilder(std::size_t capacity);

  void operator+=(std::string_view text) {
    const std::size_t n = text.size();
    if (n > capacity_ - size_) grow(n);
    char* to = data_ + size_;
    const char* from = text.data();
    // PERF: most pieces are short keys and values; two overlapping fixed-size copies each
    // compile to a load and a store, where a call to memcpy costs more than the copy.
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      std::memcpy(to, from, n);
    }
    size_ += n;
  }
  void operator+=(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void append(std::size_t count, char c) {
    if (count > capacity_ - size_) grow(count);
    std::memset(data_ + size_, c, count);
    size_ += count;
  }
  explicit operator std::string_view() const { return {data_, size_}; }

  // The str of the UTF-8 text written (bytes that are not UTF-8 become U+FFFD), or nullptr with
  // the Python error set. The builder is empty afterwards.
  PyObject* finish();

  // A scratch string for number formatting, reused across appends.
  std::string& scratch() { return scratch_; }

 private:
  void grow(std::size_t more);  // throws std::bad_alloc

  PyRef str_;  // a compact one-byte str whose storage holds the bytes written so far
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::string scratch_;
};

void append_int(StrBuilder& out, std::int64_t value);
void append_float(StrBuilder& out, double value);

}  // namespace kivo::py
