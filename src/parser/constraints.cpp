// The constraint bracket: "min:0, max:150, required, enum: a|b". Unknown pieces are ignored.
#include "kivo/detail/parser_internals.hpp"
#include "kivo/parser.hpp"

namespace kivo {

namespace {

std::optional<double> read_bound(std::string_view text) {
  double value = 0;
  if (!parser_detail::read_float(text, &value)) return std::nullopt;
  return value;
}

// Pieces are kept exactly as written (blanks and empty pieces included).
std::vector<std::string> split_enum(std::string_view text, bool* cut) {
  std::vector<std::string> values;
  for (;;) {
    if (values.size() == MAX_ENUM_VALUES) {
      if (cut != nullptr) *cut = true;
      break;
    }
    const std::size_t bar = text.find('|');
    values.emplace_back(text.substr(0, bar));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return values;
}

}  // namespace

Constraints parse_constraints(std::string_view text, bool* enum_cut) {
  Constraints c;
  // No quoting: a "," always separates, even inside a pattern.
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    if (piece == "required") {
      c.required = true;
    } else if (piece == "readonly") {
      c.readonly = true;
    } else if (const std::size_t colon = piece.find(':'); colon != std::string_view::npos) {
      const std::string_view name = trim(piece.substr(0, colon));
      const std::string_view arg = trim(piece.substr(colon + 1));
      if (name == "min") {
        c.min = read_bound(arg);
      } else if (name == "max") {
        c.max = read_bound(arg);
      } else if (name == "type") {
        c.type = std::string(arg);
      } else if (name == "pattern") {
        c.pattern = std::string(arg);
      } else if (name == "enum") {
        c.enum_values = split_enum(arg, enum_cut);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return c;
}

}  // namespace kivo
