// Whole-file reads and writes for the module functions that take a file path. Failures carry the
// text shown to Python: the system's description and " (os error N)", or a description alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kivo::py {

struct FileError {
  std::string message;
};

// The file as UTF-8 text. The whole file is read and checked, but only its first `keep_bytes`
// bytes are kept, so a huge file costs no more memory than the reader will look at.
std::variant<std::string, FileError> read_utf8_file(std::string_view path, std::size_t keep_bytes);

// Creates or truncates the file and writes all of `data`.
std::optional<FileError> write_file(std::string_view path, std::string_view data);

}  // namespace kivo::py
