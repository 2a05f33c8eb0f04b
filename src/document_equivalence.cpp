/*
 * Decides whether two parse results describe the same document: flags and directives are compared
 * directly, metadata through a nested per-key map comparison, and the value trees recursively with
 * their own rules for floats and secrets. parse_for_comparison gives the parse results that are
 * compared this way.
 */
#include "kivo/document_equivalence.hpp"

#include <cmath>
#include <functional>

#include "kivo/parser.hpp"
#include "rng.hpp"

namespace kivo {

namespace {

template <class T, class Same>
bool same_map(const Map<T>& x, const Map<T>& y, Same same) {
  // Keys in a map are unique, so checking sizes first and then finding every key of x in y proves
  // the key sets are equal, whatever their order.
  if (x.size() != y.size()) return false;
  for (const auto& [key, value] : x) {
    const auto found = y.find(key);
    if (found == y.end() || !same(value, found->second)) return false;
  }
  return true;
}

// Recursion follows the trees, which the parser bounds at MAX_NESTING_DEPTH levels.
bool same_value(const Value& a, const Value& b) {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case Tag::Float:
      // Plain == would make a NaN differ from itself, so two NaNs count as equal here, while 0.0
      // and -0.0 already compare equal under ==.
      return a.as_float() == b.as_float() || (std::isnan(a.as_float()) && std::isnan(b.as_float()));
    case Tag::Array: {
      const Array &x = a.as_array(), &y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_value(x[i], y[i])) return false;
      }
      return true;
    }
    case Tag::Object:
      return same_map(a.as_object(), b.as_object(), same_value);
    case Tag::Secret:
      return a.as_secret().text == b.as_secret().text;
    default:
      return a == b;
  }
}

}  // namespace

bool same_meaning(const ParseResult& a, const ParseResult& b) {
  const auto same_path = [](const Map<Meta>& x, const Map<Meta>& y) {
    return same_map(x, y, std::equal_to<>());
  };
  return a.active == b.active && a.lock == b.lock && a.tool == b.tool && a.schema == b.schema &&
         a.llm == b.llm && a.includes == b.includes && a.uses == b.uses &&
         same_map(a.metadata, b.metadata, same_path) && same_value(a.root, b.root);
}

ParseResult parse_for_comparison(std::string_view text) {
  const FixedRandomDraws fixed;
  return parse_with(text, true);
}

}  // namespace kivo
