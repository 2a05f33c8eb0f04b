/*
 * Reads and writes whole files for the path-taking module functions. Failures become a FileError
 * carrying the message and the errno, or 0 when there is no system error. Every path first passes
 * c_path, which refuses embedded NULs. Reads go through read_file with a byte cap and a UTF-8
 * check, and read_document_file adds the parser's size limit. Writes use POSIX calls under Fd,
 * which closes the descriptor on any early return.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "errors.hpp"
#include "kivo/os_files.hpp"
#include "kivo/parser.hpp"

namespace kivo::py {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Handing the descriptor out sets the field to -1, so the destructor does not close it a second
  // time.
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

// With no error number, this surfaces as a plain OSError carrying only the message.
const FileError kNulInPath{"file name contained an unexpected NUL byte"};

}  // namespace

std::variant<std::string, FileError> read_utf8_file(std::string_view path, std::size_t keep_bytes,
                                                    std::size_t* size) {
  const auto name = c_path(path);
  if (!name) return kNulInPath;
  auto read =
      read_file(*name, {.max_bytes = MAX_READ_FILE_BYTES, .keep_bytes = keep_bytes, .utf8 = true});
  if (auto* error = std::get_if<std::error_code>(&read)) {
    // Invalid UTF-8 has no errno and becomes the fixed message alone.
    if (*error == std::errc::illegal_byte_sequence) return FileError{std::string(NOT_UTF8_TEXT)};
    return system_error(error->value());
  }
  auto& contents = std::get<FileContents>(read);
  if (size != nullptr) *size = contents.size;
  return std::move(contents.bytes);
}

std::variant<std::string, FileError, RefusedText> read_document_file(std::string_view path) {
  // A byte-order mark does not count towards the limit; one byte more shows that a file is over.
  constexpr std::size_t kKeepBytes = MAX_TEXT_BYTES + 3 + 1;
  std::size_t size = 0;
  auto read = read_utf8_file(path, kKeepBytes, &size);
  if (auto* error = std::get_if<FileError>(&read)) return std::move(*error);
  const std::string& text = std::get<std::string>(read);
  // size counts the whole file, while text holds at most kKeepBytes. A longer file is therefore
  // refused; for example, a file of MAX_TEXT_BYTES+10 bytes keeps only MAX_TEXT_BYTES+4.
  if (size > text.size()) return RefusedText{too_large_message(size)};
  return std::get<std::string>(std::move(read));
}

std::optional<FileError> write_file(std::string_view path, std::string_view data) {
  const auto name = c_path(path);
  if (!name) return kNulInPath;
  // Mode 0666 is reduced by the umask, and O_CLOEXEC keeps the descriptor out of child processes.
  Fd fd(::open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return from_errno();
  // On a failed write, Fd's destructor closes the descriptor.
  if (const int error = write_descriptor(fd.get(), data)) return system_error(error);
  // close() can report a failed write-back (e.g. on network file systems).
  if (::close(fd.release()) != 0) return from_errno();
  return std::nullopt;
}

}  // namespace kivo::py
