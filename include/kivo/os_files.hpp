// Whole-file reads and writes through the system's file descriptors, and the system's error
// texts. Every unit of the core and the binding that reads a whole file reads it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace kivo {

// The system's description of an error number followed by " (os error N)", e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The N of a text ending in " (os error N)" (as os_error_text writes it), or 0.
int os_error_number(std::string_view text);

// The text of a read that failed with `std::errc::illegal_byte_sequence` (FileReadLimits::utf8).
inline constexpr std::string_view NOT_UTF8_TEXT = "stream did not contain valid UTF-8";

struct FileReadLimits {
  // A longer file fails with EFBIG, or, with `cut_at_max`, is read up to there. So a file that
  // grows after its size was checked, or an endless source, cannot fill memory or run forever.
  std::size_t max_bytes = SIZE_MAX;
  bool cut_at_max = false;
  // Of the bytes read, only the first `keep_bytes` are kept (the rest is still read and checked).
  std::size_t keep_bytes = SIZE_MAX;
  // A file that is not well-formed UTF-8 fails with `std::errc::illegal_byte_sequence`.
  bool utf8 = false;
  // Opened with O_NONBLOCK: a named pipe without a writer reads as empty instead of blocking.
  bool never_block = false;
};

struct FileContents {
  std::string bytes;     // the kept bytes
  std::size_t size = 0;  // every byte read
};

// Reads what is left of an open descriptor (a directory fails with EISDIR).
std::variant<FileContents, std::error_code> read_descriptor(int fd, const FileReadLimits& limits);
// Opens and reads the file at `path`.
std::variant<FileContents, std::error_code> read_file(const std::filesystem::path& path,
                                                      const FileReadLimits& limits);

// Writes all of `data` to an open descriptor; 0, or the errno of the failed write.
int write_descriptor(int fd, std::string_view data);

}  // namespace kivo
