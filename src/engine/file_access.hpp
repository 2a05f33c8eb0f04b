// Files read by the engine (includes, packages, watched files): bounded in size, and their
// failures turned into short message texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace kivo {

// Largest file the engine reads for a document (includes, packages, watched files).
inline constexpr std::uintmax_t MAX_FILE_BYTES = 10485760;

// A "SECURITY: file too large ..." message when the file exceeds MAX_FILE_BYTES; nothing when it
// fits or its size cannot be read.
std::optional<std::string> check_file_size(const std::filesystem::path& path);

// The message of a failed read of the file written as `path`: "file not found: {path}",
// "permission denied: {path}", "stream did not contain valid UTF-8", or the system's description
// with its code.
std::string file_error_message(std::error_code error, std::string_view path);

// The whole file, at most MAX_FILE_BYTES (a longer one fails with EFBIG); a file that is not
// valid UTF-8 fails with `std::errc::illegal_byte_sequence`. A named pipe does not block.
std::variant<std::string, std::error_code> read_text_file(const std::filesystem::path& path);
// At most the first `limit` bytes of the file (enough for the reader to see it is too long).
std::variant<std::string, std::error_code> read_binary_file(const std::filesystem::path& path,
                                                            std::size_t limit);

}  // namespace kivo
