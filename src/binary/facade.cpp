// Kivo::compile and Kivo::decompile: KIVO text to an image and back.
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

// The directive lines an image's flags stand for, in their fixed order, then one empty line.
void append_directives(std::string& out, const ParseResult& doc) {
  const std::size_t start = out.size();
  if (doc.tool) out += "!tool\n";
  if (doc.schema) out += "!schema\n";
  if (doc.llm) out += "!llm\n";
  if (doc.active) out += "!active\n";
  if (doc.lock) out += "!lock\n";
  if (out.size() != start) out += '\n';
}

}  // namespace

std::variant<std::string, BinaryError> Kivo::compile(std::string_view text, bool resolved) {
  ParseResult result = parse_with(text, true);
  if (resolved && result.active) {
    if (auto error = resolve_for_image(result)) return std::move(*error);
  }
  return kivo::compile(result, resolved);
}

std::variant<std::string, BinaryError> Kivo::decompile(std::string_view image) {
  auto decoded = decode_image(image);
  if (auto* error = std::get_if<BinaryError>(&decoded)) return std::move(*error);
  const ParseResult& doc = std::get<DecodedImage>(decoded).document;
  std::string text;
  append_directives(text, doc);
  text += serialize(doc.root, 0);
  return text;
}

}  // namespace kivo
