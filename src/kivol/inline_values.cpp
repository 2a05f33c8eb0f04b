#include "kivol/inline_values.hpp"

#include <cmath>

#include "parser.hpp"

namespace kivo {

std::optional<Value> convert_plain(std::string_view text, const std::string* type) {
  if (!type) return cast_inline(text);
  if (*type == "int") {
    if (auto n = read_int(text)) return Value(*n);
    return std::nullopt;
  }
  if (*type == "bool") {
    if (text == "true") return Value(true);
    if (text == "false") return Value(false);
    return std::nullopt;
  }
  if (*type == "float") {
    // Infinities, NaN and literals that overflow are refused; tiny ones read as zero.
    const auto x = read_float(text);
    if (x && std::isfinite(*x)) return Value(*x);
    return std::nullopt;
  }
  if (*type == "string") return Value(text);
  return cast_inline(text);
}

Value cast_inline(std::string_view text) {
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    return Value(text);
  }
  return cast(text);
}

}  // namespace kivo
