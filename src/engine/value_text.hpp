// The text forms of values, shared by the markers, placeholder filling and validation messages.
#pragma once

#include <string>
#include <string_view>

#include "kivo/value.hpp"

namespace kivo {

// Strings give their text, numbers their decimal form (format_number for floats), null "null",
// arrays and objects the empty text. Secrets give the redaction text: every text computed from a
// value goes through here, and a secret's own text must never reach the caller.
std::string value_to_string(const Value& value);
void append_value_string(std::string& out, const Value& value);

// Type names used in validation messages ("string", "int", ..., "secret").
std::string_view type_name(const Value& value);

}  // namespace kivo
