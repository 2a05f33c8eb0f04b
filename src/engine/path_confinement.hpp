// File names written in documents are confined below the run's base directory; files read by the
// engine are bounded in size; file-access failures become short message texts.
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

// The path to use for `path` below `base`, or a "SECURITY: ..." message. Rooted paths are refused;
// an existing file must resolve (links followed) inside the canonical base; a missing one must not
// contain ".." and must stay below the base.
std::variant<std::filesystem::path, std::string> jail_path(std::string_view base,
                                                           std::string_view path);

// A "SECURITY: file too large ..." message when the file exceeds MAX_FILE_BYTES; nothing when it
// fits or its size cannot be read.
std::optional<std::string> check_file_size(const std::filesystem::path& path);

// "file not found: {path}", "permission denied: {path}" or the system's description with its code.
std::string fmt_io_err(std::error_code error, std::string_view path);

// The whole file, at most MAX_FILE_BYTES (a longer one fails with EFBIG); a file that is not
// valid UTF-8 fails with `std::errc::illegal_byte_sequence`.
std::variant<std::string, std::error_code> read_text_file(const std::filesystem::path& path);
// At most the first `limit` bytes of the file (enough for the reader to see it is too long).
std::variant<std::string, std::error_code> read_binary_file(const std::filesystem::path& path,
                                                            std::size_t limit);

// The directory that holds `file`, as text with invalid UTF-8 replaced; nullopt when it has none.
std::optional<std::string> parent_dir_text(const std::filesystem::path& file);

}  // namespace kivo
