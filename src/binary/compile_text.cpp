// Kivo::compile: KIVO text to an image, resolving active documents first when asked.
#include "../engine/resolve.hpp"
#include "image_tree.hpp"
#include "kivo/binary.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"
#include "kivo/tree_builder.hpp"

namespace kivo {

std::variant<std::string, BinaryError> Kivo::compile(std::string_view text, bool resolved,
                                                     std::vector<LimitHit>* limits,
                                                     const Options& options, int level) {
  if (resolved) {
    ParseResult result = parse_with(text, true);
    if (result.refused) return BinaryError{std::move(*result.refused)};
    if (limits != nullptr) *limits = std::move(result.limits);
    if (result.active) resolve(result, options);
    return kivo::compile(result, true, level);
  }
  // PERF: a document compiled as written needs no `Value` tree.
  ParseResult result;
  binary::ImageTree tree(text);
  parse_into(text, true, tree, result);
  if (result.refused) return BinaryError{std::move(*result.refused)};
  if (limits != nullptr) *limits = std::move(result.limits);
  return binary::compile(tree, result, level);
}

}  // namespace kivo
