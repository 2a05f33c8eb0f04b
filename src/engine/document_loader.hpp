// Loading one KIVO file for the engine: size limit, run budgets, read, parse, and resolution of
// active documents one include level deeper with the base moved to the file's directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "engine/run_state.hpp"
#include "kivo/value.hpp"

namespace kivo {

// The root of the document at `file` (a path already confined by the caller), or a message:
// the size message, `file_error_message` for `written_path`, or a budget message.
std::variant<Value, std::string> load_document(const std::filesystem::path& file,
                                               std::string_view written_path, RunState& run,
                                               const DocumentFrame& frame);

}  // namespace kivo
