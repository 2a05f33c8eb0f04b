// Text forms of values and numbers and the typed reading of marker arguments, shared by the
// markers, placeholder filling and validation messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "number_text.hpp"
#include "utf8.hpp"
#include "value.hpp"

namespace kivo {

// Strings give their text, numbers their decimal form, null "null", arrays and objects the empty
// text. Secrets give the redaction text: every text computed from a value goes through here, and
// a secret's own text must never reach the caller.
std::string value_to_string(const Value& value);
void append_value_string(std::string& out, const Value& value);

// A computed number: Int when integral and below 2^63 in magnitude, otherwise Float.
Value number_value(double x);

// An optional "+" and one or more ASCII digits within 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view text);

// Typed reading of a marker argument or file text: quoted text, true/false/null, integer, float,
// otherwise the text itself.
Value cast_primitive(std::string_view text);

// Type names used in validation messages ("string", "int", ..., "secret").
std::string_view type_name(const Value& value);

}  // namespace kivo
