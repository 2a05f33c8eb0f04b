// Values of inline parts: the reading of a part by its field's declared type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "value.hpp"

namespace kivo {

// A plain, non-empty part read by the declared type ("int", "bool", "float", "string"; any other
// type or none reads like `cast_inline`); nothing when an int, bool or float part is refused.
std::optional<Value> convert_plain(std::string_view text, const std::string* type);

// Quoted text keeps its quotes as a String; anything else goes to `cast`.
Value cast_inline(std::string_view text);

}  // namespace kivo
