// Checks of resolved values against declared constraints and type hints. A failed check replaces
// the value by a "CONSTRAINT_ERR: ..." or "TYPE_ERR: ..." text; nothing is ever raised.
#pragma once

#include <string>
#include <string_view>

#include "kivo/document.hpp"
#include "kivo/limits.hpp"
#include "kivo/value.hpp"

namespace kivo {

using ConstraintTable = Map<Constraints>;
using TypeHintTable = Map<std::string>;

// Checks one key of `map`; the first failing check stores its text and ends the call.
void validate_constraints(Object& map, std::string_view key, const Constraints& constraints);

// Applies the table to every key of that name at any depth (objects and object items of arrays).
void validate_field_constraints(Value& value, const ConstraintTable& table);
void validate_field_types(Value& value, const TypeHintTable& table);

}  // namespace kivo
