#include "str_builder.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <utility>

#include "errors.hpp"
#include "kivo/kivo_writer.hpp"

namespace kivo::py {

// The buffer a builder on this thread left for the next one (none while a builder holds it, so a
// builder started while another runs, by Python code that the other's caller ran, gets its own).
struct KeptBuffer {
  char* data = nullptr;
  std::size_t capacity = 0;
  // The size of the last text on this thread that outgrew its first buffer. PERF: the next such
  // text starts in a str of that size, so a text written again is written without growing.
  std::size_t last_large = 0;
  KeptBuffer() = default;
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;
  ~KeptBuffer() { std::free(data); }
};

namespace {

// Bytes written between two looks at them: well inside the first-level cache.
constexpr std::size_t kScanBytes = 16 * 1024;
constexpr std::size_t kFirstBlock = 4096;

thread_local KeptBuffer thread_kept;

// Gives a buffer back to `kept` for the next builder on its thread, or frees it.
void give_back(KeptBuffer& kept, char* data, std::size_t capacity) {
  if (data == nullptr) return;
  if (kept.data == nullptr && capacity <= StrBuilder::kKeptBytes) {
    kept.data = data;
    kept.capacity = capacity;
  } else {
    std::free(data);
  }
}

// A new str of `length` ASCII characters, not yet written; nullptr when memory runs out (the
// caller raises MemoryError, so no Python error is left set).
PyObject* new_ascii_str(std::size_t length) {
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
  if (str == nullptr) PyErr_Clear();
  return str;
}

// Resizes a str that nothing else holds to `length` characters. False when memory runs out, with
// `str` as it was and no Python error set.
bool resize(PyRef& str, std::size_t length) {
  PyObject* resized = str.release();
  const int result = PyUnicode_Resize(&resized, static_cast<Py_ssize_t>(length));
  str.reset(resized);
  if (result != 0) PyErr_Clear();
  return result == 0;
}

}  // namespace

StrBuilder::StrBuilder() : kept_(thread_kept) {
  if (kept_.data != nullptr) {
    data_ = std::exchange(kept_.data, nullptr);
    capacity_ = std::exchange(kept_.capacity, 0);
  } else {
    data_ = static_cast<char*>(std::malloc(kFirstBlock));
    if (data_ == nullptr) throw std::bad_alloc();
    capacity_ = kFirstBlock;
  }
  limit_ = std::min(capacity_, kScanBytes);
}

StrBuilder::~StrBuilder() {
  if (!str_) give_back(kept_, data_, capacity_);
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
  std::size_t capacity = std::max(2 * capacity_, size_ + more);
  if (!str_ && capacity <= kKeptBytes) {
    char* data = static_cast<char*>(std::realloc(data_, capacity));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
    return;
  }
  if (str_) {
    // PERF: a str that nothing else holds is resized with realloc, which moves a large block by
    // remapping its pages rather than copying them.
    if (!resize(str_, capacity)) throw std::bad_alloc();
  } else {
    // PERF: as long as the last large text, which a text of that size then fills without
    // growing: an allocation of the size freed before, which the allocator serves from memory
    // it already has.
    if (kept_.last_large > capacity) {
      str_.reset(new_ascii_str(kept_.last_large));
      if (str_) capacity = kept_.last_large;
    }
    if (!str_) str_.reset(new_ascii_str(capacity));
    if (!str_) throw std::bad_alloc();
    std::memcpy(PyUnicode_DATA(str_.get()), data_, size_);
    give_back(kept_, data_, capacity_);
  }
  data_ = static_cast<char*>(PyUnicode_DATA(str_.get()));
  capacity_ = capacity;
}

std::optional<WriteLoss> StrBuilder::reader_limit_loss() {
  scan();
  const bool open_line = size_ > 0 && data_[size_ - 1] != '\n';
  return kivo::reader_limit_loss(size_, feeds_ + (open_line ? 1 : 0));
}

PyObject* StrBuilder::finish() {
  scan();
  if (str_) kept_.last_large = size_;
  const std::string_view text(data_, size_);
  if ((high_ & 0x80) != 0) return to_py_str(text);
  if (str_) {
    if (!resize(str_, size_)) return PyErr_NoMemory();
    data_ = nullptr;
    return str_.release();
  }
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(size_), 127);
  if (str != nullptr) std::memcpy(PyUnicode_DATA(str), data_, size_);
  return str;
}

// A number is written in place where the buffer has room for its longest text, else through a
// scratch buffer: a text that fills its buffer exactly is not grown for room it does not use.
void append_int(StrBuilder& out, std::int64_t value) {
  constexpr std::size_t kDigits = 20;  // "-9223372036854775808"
  if (out.spare() >= kDigits) {
    char* at = out.room(kDigits);
    out.commit(static_cast<std::size_t>(std::to_chars(at, at + kDigits, value).ptr - at));
    return;
  }
  char digits[kDigits];
  const char* end = std::to_chars(digits, digits + kDigits, value).ptr;
  out += std::string_view(digits, static_cast<std::size_t>(end - digits));
}

void append_float(StrBuilder& out, double value) {
  if (out.spare() >= kFloatTextBytes) {
    out.commit(write_float(out.room(kFloatTextBytes), value));
    return;
  }
  char text[kFloatTextBytes];
  out += std::string_view(text, write_float(text, value));
}

}  // namespace kivo::py
