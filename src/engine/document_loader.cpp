#include "engine/document_loader.hpp"

#include "engine/file_access.hpp"
#include "engine/path_confinement.hpp"
#include "engine/resolve.hpp"
#include "kivo/parser.hpp"

namespace kivo {

std::variant<Value, std::string> load_document(const std::filesystem::path& file,
                                               std::string_view written_path, RunState& run,
                                               const DocumentFrame& frame) {
  if (auto too_large = check_file_size(file)) return std::move(*too_large);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (!run.loaded.take(ec ? 0 : size)) return load_budget_message();
  auto data = read_text_file(file);
  if (auto* error = std::get_if<std::error_code>(&data))
    return file_error_message(*error, written_path);
  ParseResult parsed = parse_with(std::get<std::string>(data), true);
  // The parsed tree is built by the run like any copy: a few MiB of short lines make a tree
  // several times their size.
  if (!run.take_output(parsed.root)) return output_budget_message();
  if (parsed.active) resolve_document(parsed, run, frame.nested(parent_dir_text(file)));
  return std::move(parsed.root);
}

}  // namespace kivo
