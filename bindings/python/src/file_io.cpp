#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/convert.hpp"
#include "errors.hpp"
#include "parser.hpp"

namespace kivo::py {

namespace {

constexpr std::size_t kReadChunkBytes = 1 << 16;
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Bytes at the end of a chunk that begin a UTF-8 sequence finished only by the next chunk.
std::size_t incomplete_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

FileError system_error(int error_number) {
  return FileError{os_error_text(error_number), error_number};
}

FileError from_errno() {
  return system_error(errno);
}

// Paths reach the system as C strings; an embedded NUL would silently name another file.
std::optional<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

const FileError kNulInPath{"file name contained an unexpected NUL byte"};

}  // namespace

std::variant<std::string, FileError> read_utf8_file(std::string_view path, std::size_t keep_bytes,
                                                    std::size_t* size) {
  const auto name = c_path(path);
  if (!name) return kNulInPath;
  Fd fd(::open(name->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return from_errno();
  std::string text;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > MAX_READ_FILE_BYTES) return system_error(EFBIG);
    text.reserve(std::min(size, keep_bytes));
  }
  // Invariant: chunk[0, carry) holds the unfinished sequence left over from the previous read.
  char chunk[kReadChunkBytes];
  std::size_t carry = 0, total = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk + carry, sizeof chunk - carry);
    if (got < 0) {
      if (errno == EINTR) continue;
      return from_errno();
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > MAX_READ_FILE_BYTES) return system_error(EFBIG);
    const std::string_view fresh(chunk + carry, static_cast<std::size_t>(got));
    if (text.size() < keep_bytes) text.append(fresh.substr(0, keep_bytes - text.size()));
    std::string_view bytes(chunk, carry + fresh.size());
    const std::size_t tail = incomplete_tail(bytes);
    bytes.remove_suffix(tail);
    if (!is_valid_utf8(bytes)) return FileError{kNotUtf8};
    std::memmove(chunk, chunk + bytes.size(), tail);
    carry = tail;
  }
  if (carry != 0) return FileError{kNotUtf8};
  if (size != nullptr) *size = total;
  return text;
}

std::variant<std::string, FileError, RefusedText> read_document_file(std::string_view path) {
  // A byte-order mark does not count towards the limit; one byte more shows that a file is over.
  constexpr std::size_t kKeepBytes = MAX_TEXT_BYTES + 3 + 1;
  std::size_t size = 0;
  auto read = read_utf8_file(path, kKeepBytes, &size);
  if (auto* error = std::get_if<FileError>(&read)) return std::move(*error);
  const std::string& text = std::get<std::string>(read);
  if (size > text.size()) return RefusedText{too_large_message(size)};
  return std::get<std::string>(std::move(read));
}

std::optional<FileError> write_file(std::string_view path, std::string_view data) {
  const auto name = c_path(path);
  if (!name) return kNulInPath;
  Fd fd(::open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return from_errno();
  while (!data.empty()) {
    const ssize_t put = ::write(fd.get(), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return from_errno();
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  // close() can report a failed write-back (e.g. on network file systems).
  if (::close(fd.release()) != 0) return from_errno();
  return std::nullopt;
}

}  // namespace kivo::py
