#include "str_builder.hpp"

#include <algorithm>
#include <charconv>
#include <new>

#include "errors.hpp"
#include "kivo/kivo_writer.hpp"

namespace kivo::py {

namespace {

// Whether every byte of `text` is ASCII. PERF: eight bytes at a time.
bool all_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    high |= w;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080u) == 0;
}

}  // namespace

StrBuilder::StrBuilder(std::size_t capacity) {
  str_.reset(PyUnicode_New(static_cast<Py_ssize_t>(capacity), 127));
  if (!str_) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  data_ = static_cast<char*>(PyUnicode_DATA(str_.get()));
  capacity_ = capacity;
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

PyObject* StrBuilder::finish() {
  const std::string_view text(data_, size_);
  PyRef done;
  if (all_ascii(text)) {
    // The str already holds the text: it only loses its unused tail.
    PyObject* str = str_.release();
    const int failed = PyUnicode_Resize(&str, static_cast<Py_ssize_t>(size_));
    (failed == 0 ? done : str_).reset(str);
  } else {
    done.reset(to_py_str(text));
  }
  str_.reset();
  data_ = nullptr;
  size_ = capacity_ = 0;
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
