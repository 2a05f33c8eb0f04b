// Kivo::compile: KIVO text to an image, resolving active documents first when asked.
#include "../binary.hpp"
#include "../lib.hpp"
#include "../parser.hpp"

namespace kivo {
namespace {

// Resolves an active document before a resolved image is made of it, with a fresh Options record
// (process environment, base directory ".", default include depth, no plug-ins).
// Returns an error text when resolution is unavailable.
std::optional<BinaryError> resolve_for_image(ParseResult& /*result*/) {
  // SEAM: the resolution engine is not part of this build yet; a resolved image of an active
  // document is refused rather than written with unresolved values.
  return BinaryError{"resolved images of active documents need the resolution engine"};
}

}  // namespace

std::variant<std::string, BinaryError> Kivo::compile(std::string_view text, bool resolved) {
  ParseResult result = parse_with(text, true);
  if (resolved && result.active) {
    if (auto error = resolve_for_image(result)) return std::move(*error);
  }
  return kivo::compile(result, resolved);
}

}  // namespace kivo
