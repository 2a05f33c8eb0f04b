// Numbers as text, every layout side by side: the KIVO writer's, canonical JSON's, the plain text
// of values (markers, placeholders, messages) and the KIVOL fixed notation; and the one decision
// that readers of decimal text share, whether an out-of-range number overflows or underflows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// KIVO text: the shortest round-trip digits without exponent, ".0" after integral values
// ("3.0", "0.001", "1e21" as "1000000000000000000000.0"); "NaN.0", "inf.0", "-inf.0".
void append_float(std::string& out, double value);
// The same text at `out` (write_float, kivo_writer.hpp).
void append_int(std::string& out, std::int64_t value);

// Canonical JSON: the shortest round-trip digits, positional while the decimal point lies within
// 16 digits (with ".0" after integral values) and from 1e-5 up, otherwise d.ddde±x; non-finite
// numbers are "null".
void append_json_float(std::string& out, double value);

// Plain text of a number: integral values below 2^64 in magnitude as integers ("3", -0.0 gives
// "0"), others as the shortest round-trip digits without exponent; "NaN", "inf", "-inf".
void append_number(std::string& out, double x);
std::string format_number(double x);

// KIVOL: the shortest text in fixed notation that reads back as `x` (never an exponent; large
// values are written with every digit of their exact binary value); "nan", "inf", "-inf".
void append_fixed_notation(std::string& out, double x);
std::string fixed_notation(double x);

// For a syntactically valid decimal (optional sign, digits, optional point and fraction, optional
// exponent) that std::from_chars found out of range: whether it is huge (overflow) rather than
// tiny (underflow). The decimal exponent of its first nonzero digit decides; the written exponent
// saturates, so no text can overflow the arithmetic.
bool decimal_overflows(std::string_view number);

}  // namespace kivo
