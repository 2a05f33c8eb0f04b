#include "kivo/os_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "kivo/utf8.hpp"

namespace kivo {

namespace {

// strerror_r comes in two flavours (XSI returns int, GNU returns the text); both are handled.
[[maybe_unused]] const char* description(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* description(const char* result, const char*) {
  return result;
}

std::error_code system_error(int error_number) {
  return {error_number, std::generic_category()};
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  std::string text = description(strerror_r(error_number, buffer, sizeof buffer), buffer);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

int os_error_number(std::string_view text) {
  constexpr std::string_view kOpen = " (os error ";
  if (text.empty() || text.back() != ')') return 0;
  const std::size_t open = text.rfind(kOpen);
  if (open == std::string_view::npos) return 0;
  const char* first = text.data() + open + kOpen.size();
  const char* last = text.data() + text.size() - 1;
  int number = 0;
  const auto [end, status] = std::from_chars(first, last, number);
  return status == std::errc() && end == last ? number : 0;
}

std::variant<FileContents, std::error_code> read_descriptor(int fd, const FileReadLimits& limits) {
  FileContents read;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > limits.max_bytes && !limits.cut_at_max) return system_error(EFBIG);
    if (size > 0) read.bytes.reserve(std::min({size, limits.max_bytes, limits.keep_bytes}));
  }
  // Invariant: chunk[0, carry) holds a UTF-8 sequence begun by the previous read and not yet
  // finished.
  char chunk[65536];
  std::size_t carry = 0;
  for (;;) {
    const std::size_t room = std::min(sizeof chunk - carry, limits.max_bytes - read.size);
    if (room == 0 && limits.cut_at_max) break;
    // Past the end of a file of exactly `max_bytes` a read of one byte shows whether it is over.
    const ssize_t got = ::read(fd, chunk + carry, std::max<std::size_t>(room, 1));
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (got == 0) break;
    const auto fresh_size = static_cast<std::size_t>(got);
    if (fresh_size > limits.max_bytes - read.size) return system_error(EFBIG);
    read.size += fresh_size;
    const std::string_view fresh(chunk + carry, fresh_size);
    if (read.bytes.size() < limits.keep_bytes) {
      read.bytes.append(fresh.substr(0, limits.keep_bytes - read.bytes.size()));
    }
    if (!limits.utf8) continue;
    const std::string_view bytes(chunk, carry + fresh.size());
    const auto fault = find_utf8_fault(bytes);
    // A sequence that the end of the chunk cuts short is finished by the next read.
    if (fault && fault->length) return std::make_error_code(std::errc::illegal_byte_sequence);
    carry = fault ? bytes.size() - fault->valid_up_to : 0;
    std::memmove(chunk, chunk + bytes.size() - carry, carry);
  }
  if (carry != 0) return std::make_error_code(std::errc::illegal_byte_sequence);
  return read;
}

std::variant<FileContents, std::error_code> read_file(const std::filesystem::path& path,
                                                      const FileReadLimits& limits) {
  const int flags = O_RDONLY | O_CLOEXEC | (limits.never_block ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return system_error(errno);
  auto read = read_descriptor(fd, limits);
  ::close(fd);
  return read;
}

int write_descriptor(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;  // no progress: not a regular file's answer, and never ending
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

}  // namespace kivo
