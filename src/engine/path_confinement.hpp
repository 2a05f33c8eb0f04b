// File names written in documents are confined below the run's base directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kivo {

// The path to use for `path` below `base`, or a "SECURITY: ..." message. Rooted paths are refused;
// an existing file must resolve (links followed) inside the canonical base; a missing one must not
// contain ".." and must stay below the base.
std::variant<std::filesystem::path, std::string> jail_path(std::string_view base,
                                                           std::string_view path);

// The directory that holds `file`, as text with invalid UTF-8 replaced; nullopt when it has none.
std::optional<std::string> parent_dir_text(const std::filesystem::path& file);

}  // namespace kivo
