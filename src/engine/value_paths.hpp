// The dotted-path lookup that the resolve pipeline and the markers use to read other keys of a
// document.
#pragma once

#include <optional>
#include <string_view>

#include "kivo/value.hpp"

namespace kivo {

// The value at a dotted path, or nullptr. A top-level key spelled with the dots wins over the
// walk; every step of the walk must enter a non-empty object; arrays are never entered. The
// pointer is valid until the tree is next modified.
const Value* deep_find(const Value& root, std::string_view path);

// A copy of what `deep_find` reaches.
std::optional<Value> deep_get(const Value& root, std::string_view path);

}  // namespace kivo
