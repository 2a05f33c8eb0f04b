// Any byte string is a document: parsing it, with and without directives, and reshaping the result
// as a tool call or schema never crashes, hangs or reads out of bounds.
//
// Differential check: line ends are "\n" or "\r\n" alike, so writing every "\n" as "\r\n" must
// give the same document (skipped when the input already holds a carriage return, which would be
// doubled, or a random type hint, whose values differ between parses). And text that the
// resolution scan lets pass, made active, parses without metadata, includes or package uses. And
// text compiled as written (without a value tree) gives the image of its value tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kivo/binary.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"
#include "parser/key_line.hpp"

namespace {

void check_shape(const kivo::ParseResult& r, bool directives) {
  if (!r.root.is_object()) std::abort();
  if (r.includes.size() > kivo::MAX_INCLUDES) std::abort();
  if (!directives && (r.active || !r.includes.empty() || !r.uses.empty() || !r.metadata.empty()))
    std::abort();
}

bool same_document(const kivo::ParseResult& a, const kivo::ParseResult& b) {
  if (kivo::to_json(a.root) != kivo::to_json(b.root)) return false;
  if (a.active != b.active || a.lock != b.lock || a.tool != b.tool || a.schema != b.schema ||
      a.llm != b.llm || a.includes != b.includes || a.uses != b.uses ||
      a.metadata.size() != b.metadata.size()) {
    return false;
  }
  for (const auto& [path, keys] : a.metadata) {
    const auto other = b.metadata.find(path);
    if (other == b.metadata.end() || other->second.size() != keys.size()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool directives : {true, false}) {
    const kivo::ParseResult r = kivo::parse_with(text, directives);
    check_shape(r, directives);
    kivo::reshape_tool_output(r.root, false);
    kivo::reshape_tool_output(r.root, true);
  }
  if (2 * size < kivo::MAX_TEXT_BYTES && text.find('\r') == std::string_view::npos &&
      text.find("random") == std::string_view::npos) {
    std::string crlf;
    crlf.reserve(size * 2);
    for (const char c : text) {
      if (c == '\n') crlf.push_back('\r');
      crlf.push_back(c);
    }
    if (!same_document(kivo::parse_with(text, true), kivo::parse_with(crlf, true))) std::abort();
  }
  if (text.find("random") == std::string_view::npos) {
    const auto direct = kivo::Kivo::compile(text, false, nullptr, {}, 0);
    const kivo::ParseResult tree = kivo::parse_with(text, true);
    if (!tree.refused) {
      const auto via_tree = kivo::compile(tree, false, 0);
      if (direct.index() != via_tree.index()) std::abort();
      const auto* image = std::get_if<std::string>(&direct);
      if (image != nullptr && *image != std::get<std::string>(via_tree)) std::abort();
    }
  }
  if (size < kivo::MAX_TEXT_BYTES / 2) {
    const std::string active = "!active\n" + std::string(text);
    if (!kivo::may_need_resolution(active)) {
      const kivo::ParseResult r = kivo::parse_with(active, true);
      if (!r.metadata.empty() || !r.includes.empty() || !r.uses.empty()) std::abort();
    }
  }
  // The key-line splitter on its own, over the whole input as one line.
  if (const auto line = kivo::parse_line(kivo::trim(text))) {
    if (line->markers.size() > kivo::MAX_MARKERS) std::abort();
  }
  return 0;
}
