// Kivo::compile: KIVO text to an image, resolving active documents first when asked.
#include "../engine/resolve.hpp"
#include "kivo/binary.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

namespace kivo {

std::variant<std::string, BinaryError> Kivo::compile(std::string_view text, bool resolved,
                                                     std::vector<LimitHit>* limits,
                                                     const Options& options, int level) {
  ParseResult result = parse_with(text, true);
  if (result.refused) return BinaryError{std::move(*result.refused)};
  if (limits != nullptr) *limits = std::move(result.limits);
  if (resolved && result.active) resolve(result, options);
  return kivo::compile(result, resolved, level);
}

}  // namespace kivo
