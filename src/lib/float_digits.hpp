// Shortest round-trip decimal digits of a double, shared by the KIVO and JSON writers, which lay
// them out differently.
#pragma once

namespace kivo {

// A finite double as `negative`, digits d1..dn and the decimal exponent of d1, so that the
// magnitude is d1.d2...dn x 10^point_exponent. Zero has the single digit "0" and exponent 0.
struct FloatDigits {
  char digits[17];  // shortest round-trip form never needs more than 17 digits
  int count;
  int point_exponent;
  bool negative;
};

// `value` must be finite.
FloatDigits shortest_digits(double value);

}  // namespace kivo
