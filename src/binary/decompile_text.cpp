// Kivo::decompile: an image back to KIVO text, within the decompiled-text bound.
#include <algorithm>

#include "kivo/binary.hpp"
#include "kivo/kivo.hpp"
#include "kivo/kivo_writer.hpp"
#include "value_view.hpp"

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

struct TextTooLarge {};

// The most one text can take once written: its bytes, and the indentation of every line when it
// is written as a block (deepest level the writer indents, plus the block's own two spaces).
constexpr std::uint64_t BLOCK_LINE_INDENT = 2 * (MAX_NESTING_DEPTH + 2);

// The tree as the KIVO writer sees it, with the output checked against the bound before each
// node and before each text is written, so the text never grows far past the bound: at most one
// node's line beyond it.
class BoundedView : public ValueView {
 public:
  BoundedView(const std::string& out, std::uint64_t limit) : out_(out), limit_(limit) {}

  Tag tag(Node value) const {
    if (out_.size() > limit_) throw TextTooLarge{};
    return value->tag();
  }
  std::string_view text(Node value) const {
    const std::string& text = value->as_string();
    reserve_for(text);
    return text;
  }

  template <class F>
  void for_each_entry(Node value, F&& f) const {
    for (const auto& [key, child] : value->as_object()) {
      reserve_for(key);
      f(key, &child);
    }
  }

 private:
  // Lines are counted only for a text that could pass the bound with all of them indented.
  void reserve_for(std::string_view text) const {
    const std::uint64_t room = limit_ - std::min<std::uint64_t>(out_.size(), limit_);
    if (text.size() > room) throw TextTooLarge{};
    if (text.size() * (BLOCK_LINE_INDENT + 1) <= room) return;
    const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (text.size() + lines * BLOCK_LINE_INDENT > room) throw TextTooLarge{};
  }

  const std::string& out_;
  std::uint64_t limit_;
};

}  // namespace

std::uint64_t max_decompiled_text_bytes(std::uint64_t body_size) {
  return std::max(MIN_DECOMPILED_TEXT_BYTES, DECOMPILED_TEXT_PER_BODY_BYTE * body_size);
}

std::string decompiled_text_too_large(std::uint64_t body_size) {
  return "decompiled text exceeds " + std::to_string(max_decompiled_text_bytes(body_size)) +
         " bytes (the larger of 64 MiB and " + std::to_string(DECOMPILED_TEXT_PER_BODY_BYTE) +
         " times the " + std::to_string(body_size) + "-byte image body)";
}

std::variant<KivoText, BinaryError> Kivo::decompile(std::string_view image) {
  auto decoded = decode_image(image);
  if (auto* error = std::get_if<BinaryError>(&decoded)) return std::move(*error);
  const DecodedImage& image_doc = std::get<DecodedImage>(decoded);
  const ParseResult& doc = image_doc.document;
  const std::uint64_t limit = max_decompiled_text_bytes(image_doc.body_size);
  KivoText written;
  append_directives(written.text, doc);
  BoundedView view(written.text, limit);
  try {
    KivoWriter<BoundedView> writer(view, written.text);
    writer.document(&doc.root, 0);
    written.loss = writer.take_loss();
  } catch (const TextTooLarge&) {
    return BinaryError{decompiled_text_too_large(image_doc.body_size)};
  }
  // The writer may pass the bound by the last line it wrote before the next check.
  if (written.text.size() > limit)
    return BinaryError{decompiled_text_too_large(image_doc.body_size)};
  check_reader_limits(written);
  return written;
}

}  // namespace kivo
