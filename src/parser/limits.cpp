// What every reader checks before reading a whole document, and the texts that name the parser's
// limits. The texts are stable: callers show them to users and tests match them.
#include <cstdint>
#include <string>

#include "kivo/parser.hpp"

namespace kivo {

DocumentText document_text(std::string_view text) {
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  if (text.size() > MAX_TEXT_BYTES) return {{}, too_large_message(text.size())};
  return {text, std::nullopt};
}

std::string too_large_message(std::size_t size) {
  return "input exceeds " + std::to_string(MAX_TEXT_BYTES) + " bytes (got " + std::to_string(size) +
         " bytes)";
}

std::string too_many_lines_message() {
  return "input exceeds " + std::to_string(MAX_LINES) + " lines";
}

bool exceeds_line_limit(std::string_view text) {
  // Every line but the last ends in a line feed; a text cannot hold more lines than bytes + 1.
  if (text.size() < MAX_LINES) return false;
  // PERF: counted in byte-wide lanes, 255 bytes at a time, so the loop vectorises without
  // widening every comparison to the width of the total (several times faster than std::count).
  std::size_t feeds = 0;
  for (std::size_t at = 0; at < text.size(); at += 255) {
    const std::string_view chunk = text.substr(at, 255);
    std::uint8_t lanes = 0;
    for (const char c : chunk) lanes += c == '\n';
    feeds += lanes;
  }
  const std::size_t lines = text.ends_with('\n') ? feeds : feeds + 1;
  return lines > MAX_LINES;
}

std::string limit_message(const LimitHit& hit) {
  const std::string at = " at line " + std::to_string(hit.line);
  switch (hit.kind) {
    case LimitKind::Nesting:
      return "nesting deeper than " + std::to_string(MAX_NESTING_DEPTH - 1) + " levels" + at +
             " (deeper keys kept one level up)";
    case LimitKind::ListItems:
      return "list longer than " + std::to_string(MAX_LIST_ITEMS) + " items" + at +
             " (further items dropped)";
    case LimitKind::BlockBytes:
      return "text block longer than " + std::to_string(MAX_BLOCK_BYTES) + " bytes" + at +
             " (text cut)";
    case LimitKind::Markers:
      return "more than " + std::to_string(MAX_MARKERS) + " markers on one key" + at +
             " (further markers dropped)";
    case LimitKind::EnumValues:
      return "more than " + std::to_string(MAX_ENUM_VALUES) + " enum values" + at +
             " (further values dropped)";
    case LimitKind::Includes:
      return "more than " + std::to_string(MAX_INCLUDES) + " include lines" + at +
             " (further includes dropped)";
    case LimitKind::MetadataBytes:
      return "key metadata paths longer than " + std::to_string(MAX_META_PATH_BYTES) +
             " bytes in all" + at + " (further key metadata dropped)";
  }
  return {};
}

std::string limits_message(const std::vector<LimitHit>& hits) {
  std::string out;
  for (const LimitHit& hit : hits) {
    if (!out.empty()) out += "; ";
    out += limit_message(hit);
  }
  return out;
}

}  // namespace kivo
