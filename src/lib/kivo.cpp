// The `Kivo` facade: the core operations offered to the binding layer.

#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

namespace kivo {

Object Kivo::parse(std::string_view text) {
  ParseResult result = parse_with(text, true);
  if (Object* root = result.root.if_object()) return std::move(*root);
  return Object{};
}

DiffResult Kivo::diff(const Object& a, const Object& b) {
  return kivo::diff(a, b);
}

}  // namespace kivo
