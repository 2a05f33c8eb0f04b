// Values read from marker arguments and file texts, and the value of a computed number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kivo/value.hpp"

namespace kivo {

// A computed number: Int when integral and below 2^63 in magnitude, otherwise Float.
Value number_value(double x);

// An optional "+" and one or more ASCII digits within 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view text);

// Typed reading of a marker argument or file text: quoted text, true/false/null, integer, float,
// otherwise the text itself.
Value cast_primitive(std::string_view text);

}  // namespace kivo
