#include "number_text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kivo/kivo_writer.hpp"

namespace kivo {

namespace {

// 2^63: integral floats below this magnitude convert to Int exactly.
constexpr double kTwoPow63 = 9223372036854775808.0;

// A finite double as `negative`, digits d1..dn and the decimal exponent of d1, so that the
// magnitude is d1.d2...dn x 10^point_exponent. Zero has the single digit "0" and exponent 0.
struct FloatDigits {
  char digits[17];  // shortest round-trip form never needs more than 17 digits
  int count;
  int point_exponent;
  bool negative;
};

// Exact powers of ten: every 10^k up to 10^22 is a double.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// PERF: the digits of a double that a decimal of few places reads back as (2.5, 0.75, 1234.125:
// the numbers configuration holds), found with one multiplication and one division instead of
// the general shortest-digits search. Take the most places K (at most 22) that keep x * 10^K below
// 2^50, and m the integer nearest to x * 10^K. A decimal of at most K places that reads back as x
// is also one of exactly K places, and such a decimal lies within 0.1875 of the computed product
// (x's rounding interval reaches at most x * 2^-53 from x, 0.125 once scaled; the product is
// rounded by at most 0.0625), so it is m, and m / 10^K reads back as x exactly when the correctly
// rounded division of the exact doubles m and 10^K gives x. Its digits without m's trailing zeros
// are then those of the decimal of fewest places, which has the fewest digits of all that read
// back as x (two such decimals of different leading digit position would enclose a power of ten
// that reads back as x, and that is then the decimal found), and is the only one of its places
// within the interval: the text the general search gives. False when no such decimal exists.
bool short_decimal(double x, FloatDigits& out) {
  if (x == 0) {
    out.digits[0] = '0';
    out.count = 1;
    out.point_exponent = 0;
    return true;
  }
  // x < 2^binary for a finite x; subnormal numbers get the exponent of the least normal ones.
  const int binary = static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 52) - 1022;
  if (binary > 50) return false;
  // floor((50 - binary) * log10(2)), so 10^places <= 2^(50 - binary).
  const int places = std::min((50 - binary) * 78913 >> 18, 22);
  const double scaled = x * kPowersOfTen[places];
  auto m = static_cast<std::uint64_t>(scaled + 0.5);
  if (static_cast<double>(m) / kPowersOfTen[places] != x) return false;
  int exponent = -places;  // of m's last digit
  // m < 2^50 ends in at most 15 zeros: taken off as 8, 4, 2 and 1.
  constexpr struct {
    std::uint32_t power;
    int zeros;
  } kZeroRuns[] = {{100000000, 8}, {10000, 4}, {100, 2}, {10, 1}};
  for (const auto& run : kZeroRuns) {
    if (m % run.power == 0) {
      m /= run.power;
      exponent += run.zeros;
    }
  }
  const char* end = std::to_chars(out.digits, out.digits + sizeof out.digits, m).ptr;
  out.count = static_cast<int>(end - out.digits);
  out.point_exponent = exponent + out.count - 1;
  return true;
}

// std::to_chars in scientific form without precision is the shortest round-trip text
// ("-d.ddde+XX"); only its pieces are taken apart here, no digit is computed by hand. The fixed
// form is not used because it writes the exact binary value of large numbers (1e100 would become
// 10000000000000000159...) instead of the shortest digits followed by zeros.
FloatDigits shortest_digits(double value) {
  FloatDigits fast{};
  fast.negative = std::signbit(value);
  if (short_decimal(std::fabs(value), fast)) return fast;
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

// The digits of a finite `value` without exponent, "0.000ddd", "ddd000" or "dd.ddd", written at
// `out` (kFloatTextBytes is room enough). Returns the end, and whether the text is integral (no
// point written).
char* write_positional(char* out, double value, bool* integral) {
  const FloatDigits d = shortest_digits(value);
  if (d.negative) *out++ = '-';
  const auto digits = [&](int from, int to) {
    std::memcpy(out, d.digits + from, static_cast<std::size_t>(to - from));
    out += to - from;
  };
  const auto zeros = [&](int count) {
    std::memset(out, '0', static_cast<std::size_t>(count));
    out += count;
  };
  const int whole = d.point_exponent + 1;  // digits before the decimal point
  *integral = whole >= d.count;
  if (whole <= 0) {
    *out++ = '0';
    *out++ = '.';
    zeros(-whole);
    digits(0, d.count);
  } else if (whole >= d.count) {
    digits(0, d.count);
    zeros(whole - d.count);
  } else {
    digits(0, whole);
    *out++ = '.';
    digits(whole, d.count);
  }
  return out;
}

void append_positional(std::string& out, double value) {
  char buf[kFloatTextBytes];
  bool integral = false;
  out.append(buf, write_positional(buf, value, &integral));
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

}  // namespace

std::size_t write_float(char* out, double value) {
  std::string_view text;
  if (std::isnan(value)) {
    text = "NaN.0";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-inf.0" : "inf.0";
  } else {
    bool integral = false;
    char* end = write_positional(out, value, &integral);
    if (integral) {
      *end++ = '.';
      *end++ = '0';
    }
    return static_cast<std::size_t>(end - out);
  }
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

void append_float(std::string& out, double value) {
  char buf[kFloatTextBytes];
  out.append(buf, write_float(buf, value));
}

void append_int(std::string& out, std::int64_t value) {
  append_integer(out, value);
}

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const FloatDigits d = shortest_digits(value);
  if (d.negative) out += '-';
  if (d.count == 1 && d.digits[0] == '0') {
    out += "0.0";
    return;
  }
  const int n = d.count;
  const int kk = d.point_exponent + 1;  // position of the decimal point after d1..dn
  const int k = kk - n;                 // exponent of the last digit
  const auto digits = [&](int from, int to) {
    out.append(d.digits + from, static_cast<std::size_t>(to - from));
  };
  if (k >= 0 && kk <= 16) {
    digits(0, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    digits(0, kk);
    out += '.';
    digits(kk, n);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    digits(0, n);
  } else {
    digits(0, 1);
    if (n > 1) {
      out += '.';
      digits(1, n);
    }
    out += 'e';
    append_integer(out, kk - 1);
  }
}

void append_number(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
  } else if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
  } else if (std::trunc(x) == x && std::fabs(x) < kTwoPow63) {
    append_integer(out, static_cast<std::int64_t>(x));
  } else if (std::trunc(x) == x && std::fabs(x) < 2 * kTwoPow63) {
    // Integral values up to 2^64 are written exactly (2^63 reads "9223372036854775808").
    if (x < 0) out += '-';
    append_integer(out, static_cast<std::uint64_t>(std::fabs(x)));
  } else {
    append_positional(out, x);
  }
}

std::string format_number(double x) {
  std::string out;
  append_number(out, x);
  return out;
}

void append_fixed_notation(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  // Fixed notation of a double needs at most 309 integer digits or 324 fraction digits.
  char buf[400];
  const auto result = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  out.append(buf, result.ptr);
}

std::string fixed_notation(double x) {
  std::string out;
  append_fixed_notation(out, x);
  return out;
}

bool decimal_overflows(std::string_view number) {
  std::size_t i = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
  long long lead = 0;  // decimal exponent of the first nonzero digit, "e" part not counted
  bool seen_nonzero = false, in_fraction = false;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    const char c = number[i];
    if (c == '.') {
      in_fraction = true;
    } else if (!in_fraction) {
      if (seen_nonzero) ++lead;
      seen_nonzero = seen_nonzero || c != '0';
    } else if (!seen_nonzero) {
      --lead;
      seen_nonzero = c != '0';
    }
  }
  long long exponent = 0;
  bool minus = false;
  if (i < number.size()) {
    ++i;
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) minus = number[i++] == '-';
    for (; i < number.size() && exponent < 1'000'000'000; ++i) {
      exponent = exponent * 10 + (number[i] - '0');
    }
  }
  return lead + (minus ? -exponent : exponent) >= 0;
}

}  // namespace kivo
