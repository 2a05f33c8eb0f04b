// Kivo::decompile: an image back to KIVO text.
#include "../binary.hpp"
#include "../lib.hpp"

namespace kivo {
namespace {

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

std::variant<KivoText, BinaryError> Kivo::decompile(std::string_view image) {
  auto decoded = decode_image(image);
  if (auto* error = std::get_if<BinaryError>(&decoded)) return std::move(*error);
  const ParseResult& doc = std::get<DecodedImage>(decoded).document;
  KivoText written = serialize(doc.root, 0);
  std::string text;
  append_directives(text, doc);
  if (!text.empty()) {
    text += written.text;
    written.text = std::move(text);
    check_reader_limits(written);
  }
  return written;
}

}  // namespace kivo
