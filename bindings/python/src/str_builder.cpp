#include "str_builder.hpp"

#include <algorithm>
#include <charconv>
#include <new>

#include "errors.hpp"
#include "kivo/kivo_writer.hpp"

namespace kivo::py {

namespace {

// Bytes written between two looks at them: well inside the first-level cache.
constexpr std::size_t kScanBytes = 16 * 1024;

// Up to this capacity a str finished as ASCII only loses its unused tail; the allocator keeps
// such blocks in its heap.
constexpr std::size_t kShrinkInPlace = 64 * 1024;

}  // namespace

StrBuilder::StrBuilder(std::size_t capacity) {
  str_.reset(PyUnicode_New(static_cast<Py_ssize_t>(capacity), 127));
  if (!str_) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  data_ = static_cast<char*>(PyUnicode_DATA(str_.get()));
  capacity_ = capacity;
  limit_ = std::min(capacity_, kScanBytes);
}

void StrBuilder::scan() {
  // PERF: byte lanes, 255 bytes at a time, so the loop vectorises.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data_) + scanned_;
  std::size_t n = size_ - scanned_;
  std::uint8_t high = 0;
  while (n > 0) {
    const std::size_t chunk = std::min<std::size_t>(n, 255);
    std::uint8_t feeds = 0;
    for (std::size_t i = 0; i < chunk; ++i) {
      feeds += p[i] == '\n';
      high |= p[i];
    }
    feeds_ += feeds;
    p += chunk;
    n -= chunk;
  }
  high_ |= high;
  scanned_ = size_;
}

void StrBuilder::make_room(std::size_t more) {
  scan();
  if (more > capacity_ - size_) grow(more);
  limit_ = std::min(capacity_, size_ + std::max(more, kScanBytes));
}

void StrBuilder::grow(std::size_t more) {
  if (more > PY_SSIZE_T_MAX / 2 - size_) throw std::bad_alloc();
  const std::size_t capacity = std::max(2 * capacity_, size_ + more);
  // The str is ours alone and never hashed, so it is resized in place (its content is not read).
  PyObject* str = str_.release();
  const int failed = PyUnicode_Resize(&str, static_cast<Py_ssize_t>(capacity));
  str_.reset(str);
  if (failed != 0) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  data_ = static_cast<char*>(PyUnicode_DATA(str));
  capacity_ = capacity;
}

std::optional<WriteLoss> StrBuilder::reader_limit_loss() {
  scan();
  const bool open_line = size_ > 0 && data_[size_ - 1] != '\n';
  return kivo::reader_limit_loss(size_, feeds_ + (open_line ? 1 : 0));
}

PyObject* StrBuilder::finish() {
  scan();
  PyRef done;
  if ((high_ & 0x80) != 0) {
    done.reset(to_py_str({data_, size_}));
  } else if (capacity_ <= kShrinkInPlace) {
    // The str already holds the text: it only loses its unused tail.
    PyObject* str = str_.release();
    const int failed = PyUnicode_Resize(&str, static_cast<Py_ssize_t>(size_));
    (failed == 0 ? done : str_).reset(str);
  } else {
    // PERF: a large block is copied into a str of its size and given back whole. Shrunk in
    // place it would be given back smaller than the next text of the same size needs on its way
    // up, and the allocator, which keeps blocks of the largest size given back so far in its
    // heap, would map and fault in fresh memory for every such text.
    done.reset(PyUnicode_New(static_cast<Py_ssize_t>(size_), 127));
    if (done) std::memcpy(PyUnicode_DATA(done.get()), data_, size_);
  }
  str_.reset();
  data_ = nullptr;
  size_ = capacity_ = limit_ = scanned_ = feeds_ = 0;
  high_ = 0;
  return done.release();
}

void append_int(StrBuilder& out, std::int64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out += std::string_view(buf, static_cast<std::size_t>(result.ptr - buf));
}

void append_float(StrBuilder& out, double value) {
  std::string& digits = out.scratch();
  digits.clear();
  kivo::append_float(digits, value);
  out += digits;
}

}  // namespace kivo::py
