// Whole-file reads and writes for the module functions that take a file path. Failures carry the
// text shown to Python: the system's description and " (os error N)", or a description alone.
// Paths are the file system's bytes for the name (os.fsencode of what the caller gave).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kivo::py {

struct FileError {
  std::string message;
  int error_number = 0;  // errno of a system error, 0 for other failures
};

// Files longer than this are refused with "File too large (os error 27)". Readers use at most the
// first 16 MiB; the bound stops an endless source (/dev/zero, a pipe) from being read forever.
inline constexpr std::size_t MAX_READ_FILE_BYTES = 256u * 1024 * 1024;

// The file as UTF-8 text. The whole file is read and checked, but only its first `keep_bytes`
// bytes are kept, so a large file costs no more memory than the reader will look at; `size`
// receives the whole file's length.
std::variant<std::string, FileError> read_utf8_file(std::string_view path, std::size_t keep_bytes,
                                                    std::size_t* size = nullptr);

// A KIVO document file too long for the parser: the message names the limit and the file's size.
struct RefusedText {
  std::string message;
};

// A KIVO document file as UTF-8 text, keeping no more than the parser reads: a longer file is
// refused with its whole size, which the parser alone could not name.
std::variant<std::string, FileError, RefusedText> read_document_file(std::string_view path);

// Creates or truncates the file and writes all of `data`.
std::optional<FileError> write_file(std::string_view path, std::string_view data);

}  // namespace kivo::py
