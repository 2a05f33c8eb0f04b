#include "lib/float_digits.hpp"

#include <charconv>
#include <cmath>

namespace kivo {

// std::to_chars in scientific form without precision is the shortest round-trip text
// ("-d.ddde+XX"); only its pieces are taken apart here, no digit is computed by hand. The fixed
// form is not used because it writes the exact binary value of large numbers (1e100 would become
// 10000000000000000159...) instead of the shortest digits followed by zeros.
FloatDigits shortest_digits(double value) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = result.ptr;
  FloatDigits out{};
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  // Drop the trailing zeros of the mantissa (only "0e+00" has any); keep at least one digit.
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  if (p != end) {
    ++p;  // 'e'
    const bool minus = *p == '-';
    ++p;  // sign, always present
    int exponent = 0;
    std::from_chars(p, end, exponent);
    out.point_exponent = minus ? -exponent : exponent;
  }
  return out;
}

}  // namespace kivo
