/*
 * Reads the files the engine loads, capped in size and without blocking, and turns read failures
 * into short messages. Both readers call read_file and unwrap its result through bytes_of.
 * check_file_size and file_error_message supply the text reported for a file that is too large or
 * fails to read.
 */
#include "engine/file_access.hpp"

#include "kivo/os_files.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

std::variant<std::string, std::error_code> bytes_of(
    std::variant<FileContents, std::error_code> read) {
  if (auto* contents = std::get_if<FileContents>(&read)) return std::move(contents->bytes);
  return std::get<std::error_code>(read);
}

}  // namespace

std::optional<std::string> check_file_size(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // A size that cannot be read gives no message, so only a readable size above the limit is
  // refused here.
  if (ec || size <= MAX_FILE_BYTES) return std::nullopt;
  return "SECURITY: file too large (" + std::to_string(size) + " bytes, max " +
         std::to_string(MAX_FILE_BYTES) + ")";
}

std::string file_error_message(std::error_code error, std::string_view path) {
  if (error == std::errc::no_such_file_or_directory) return "file not found: " + std::string(path);
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return "permission denied: " + std::string(path);
  }
  if (error == std::errc::illegal_byte_sequence) return std::string(NOT_UTF8_TEXT);
  // Any other error falls back to the operating system's text for its numeric code.
  return os_error_text(error.value());
}

std::variant<std::string, std::error_code> read_binary_file(const fs::path& path,
                                                            std::size_t limit) {
  // With cut_at_max the first `limit` bytes are returned instead of a failure, unlike
  // read_text_file.
  return bytes_of(read_file(path, {.max_bytes = limit, .cut_at_max = true, .never_block = true}));
}

std::variant<std::string, std::error_code> read_text_file(const fs::path& path) {
  return bytes_of(
      read_file(path, {.max_bytes = MAX_FILE_BYTES, .utf8 = true, .never_block = true}));
}

}  // namespace kivo
