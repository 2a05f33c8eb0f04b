#include "engine/document_loader.hpp"

#include "engine/load_budget.hpp"
#include "engine/path_confinement.hpp"
#include "engine/resolve.hpp"
#include "parser.hpp"

namespace kivo {

bool take_load_budget(const Options& options, std::uintmax_t size) {
  return options.load_budget == nullptr || options.load_budget->take(size);
}

std::variant<Value, std::string> load_document(const std::filesystem::path& file,
                                               std::string_view written_path,
                                               const Options& options) {
  if (auto too_large = check_file_size(file)) return std::move(*too_large);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (!take_load_budget(options, ec ? 0 : size)) return load_budget_message();
  auto data = read_text_file(file);
  if (auto* error = std::get_if<std::error_code>(&data)) return fmt_io_err(*error, written_path);
  ParseResult parsed = parse_with(std::get<std::string>(data), true);
  if (parsed.active) {
    Options nested = options;
    nested.include_depth = options.include_depth + 1;
    if (auto parent = parent_dir_text(file)) nested.base_path = std::move(*parent);
    resolve(parsed, nested);
  }
  return std::move(parsed.root);
}

}  // namespace kivo
