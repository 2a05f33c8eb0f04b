// Loading one KIVO file for the engine: size limit, run budget, read, parse, and resolution of
// active documents one include level deeper with the base moved to the file's directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "engine/options.hpp"
#include "value.hpp"

namespace kivo {

// The root of the document at `file` (a path already confined by the caller), or a message:
// the size message, `fmt_io_err` for `written_path`, or the load-budget message.
std::variant<Value, std::string> load_document(const std::filesystem::path& file,
                                               std::string_view written_path,
                                               const Options& options);

// Takes one file of `size` bytes from the run's budget; false when the budget is spent.
bool take_load_budget(const Options& options, std::uintmax_t size);

}  // namespace kivo
