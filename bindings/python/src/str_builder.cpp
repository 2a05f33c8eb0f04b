#include "str_builder.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <utility>

#include "errors.hpp"
#include "kivo/kivo_writer.hpp"

namespace kivo::py {

namespace {

// Bytes written between two looks at them: well inside the first-level cache.
constexpr std::size_t kScanBytes = 16 * 1024;
constexpr std::size_t kFirstBlock = 4096;

// The buffer a builder on this thread left for the next one (none while a builder holds it, so a
// builder started while another runs, by Python code that the other's caller ran, gets its own).
struct KeptBuffer {
  char* data = nullptr;
  std::size_t capacity = 0;
  KeptBuffer() = default;
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;
  ~KeptBuffer() { std::free(data); }
};
thread_local KeptBuffer kept;

}  // namespace

StrBuilder::StrBuilder() {
  if (kept.data != nullptr) {
    data_ = std::exchange(kept.data, nullptr);
    capacity_ = std::exchange(kept.capacity, 0);
  } else {
    data_ = static_cast<char*>(std::malloc(kFirstBlock));
    if (data_ == nullptr) throw std::bad_alloc();
    capacity_ = kFirstBlock;
  }
  limit_ = std::min(capacity_, kScanBytes);
}

StrBuilder::~StrBuilder() {
  if (kept.data == nullptr && capacity_ <= kKeptBytes) {
    kept.data = data_;
    kept.capacity = capacity_;
  } else {
    std::free(data_);
  }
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
  char* data = static_cast<char*>(std::realloc(data_, capacity));
  if (data == nullptr) throw std::bad_alloc();
  data_ = data;
  capacity_ = capacity;
}

std::optional<WriteLoss> StrBuilder::reader_limit_loss() {
  scan();
  const bool open_line = size_ > 0 && data_[size_ - 1] != '\n';
  return kivo::reader_limit_loss(size_, feeds_ + (open_line ? 1 : 0));
}

PyObject* StrBuilder::finish() {
  scan();
  const std::string_view text(data_, size_);
  if ((high_ & 0x80) != 0) return to_py_str(text);
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(size_), 127);
  if (str != nullptr) std::memcpy(PyUnicode_DATA(str), data_, size_);
  return str;
}

void append_int(StrBuilder& out, std::int64_t value) {
  constexpr std::size_t kDigits = 20;  // "-9223372036854775808"
  char* at = out.room(kDigits);
  out.commit(static_cast<std::size_t>(std::to_chars(at, at + kDigits, value).ptr - at));
}

void append_float(StrBuilder& out, double value) {
  out.commit(write_float(out.room(kFloatTextBytes), value));
}

}  // namespace kivo::py
