// Steps on numbers and version texts: clamp, round, format and version.
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/markers/steps.hpp"
#include "engine/typed_values.hpp"
#include "engine/value_text.hpp"
#include "kivo/parser.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

// Widest field that `format` pads to.
constexpr std::uint64_t MAX_FORMAT_WIDTH = 4096;
// Most decimals that `format` writes.
constexpr std::uint64_t MAX_FORMAT_PRECISION = 1024;

bool is_number(const Value& v) {
  return v.is_int() || v.is_float();
}
double as_double(const Value& v) {
  return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
}

std::string non_finite(double x) {
  return std::isnan(x) ? "NaN" : x < 0 ? "-inf" : "inf";
}

// "1.2345e+03" style exponent as "e3" / "e-3" (no plus sign, no leading zeros).
std::string compact_exponent(std::string_view text) {
  // Callers pass `to_chars` scientific output, which always has an 'e'. The sign is kept only when
  // it is '-', and leading exponent zeros are dropped down to one digit: "1.2345e+03" becomes
  // "1.2345e3", "1e-05" becomes "1e-5" and "2e+00" becomes "2e0".
  const std::size_t e = text.find('e');
  std::string out(text.substr(0, e + 1));
  std::string_view exp = text.substr(e + 1);
  if (!exp.empty() && exp[0] == '-') {
    out += '-';
    exp.remove_prefix(1);
  } else if (!exp.empty() && exp[0] == '+') {
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out += exp;
  return out;
}

std::string format_float_pattern(std::string_view pattern, double x) {
  if (pattern == "%e") {
    // Both zeros compare equal to 0, so +0 and -0 both give "0e+0".
    if (x == 0) return "0e+0";
    if (!std::isfinite(x)) return non_finite(x);
    char buf[64];
    // Without a precision, `to_chars` writes the shortest text that reads back to the same double,
    // e.g. 1500.0 as "1.5e+03".
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string form =
        compact_exponent(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    // Traced for 1500.0: "1.5e+03" is compacted to "1.5e3", split into "1.5" and "3", and rebuilt
    // as "1.5e+3". For 0.00001 the result is "1e-5".
    const std::size_t e = form.rfind('e');
    std::string mantissa = form.substr(0, e);
    std::string exponent = form.substr(e + 1);
    if (mantissa.ends_with(".0")) mantissa.resize(mantissa.size() - 2);
    // After compacting, only a negative exponent carries a sign, so positive exponents get an
    // explicit "+" here.
    const bool signed_exponent = !exponent.empty() && (exponent[0] == '-' || exponent[0] == '+');
    mantissa += signed_exponent ? "e" : "e+";
    return mantissa + exponent;
  }
  // Only "%.Nf" and "%.Ne" reach this branch. If the text between "%." and the letter does not
  // read as an unsigned number, the branch is skipped and the value gets the default number text.
  if (pattern.size() >= 4 && pattern.starts_with("%.") &&
      (pattern.back() == 'f' || pattern.back() == 'e')) {
    if (auto n = read_unsigned(pattern.substr(2, pattern.size() - 3))) {
      if (!std::isfinite(x)) return non_finite(x);
      // A larger request is cut to MAX_FORMAT_PRECISION, so "%.5000f" writes 1024 decimals.
      const int precision = static_cast<int>(std::min(*n, MAX_FORMAT_PRECISION));
      // Fixed form of the largest doubles: 309 integer digits, the point and the decimals.
      std::string buf(400 + MAX_FORMAT_PRECISION, '\0');
      const bool fixed = pattern.back() == 'f';
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x,
                             fixed ? std::chars_format::fixed : std::chars_format::scientific,
                             precision);
      // The string was allocated at full size, so it is cut back to the characters `to_chars`
      // actually wrote.
      buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
      // With "%.2e", 1234.5 comes out of `to_chars` as "1.23e+03" and is returned as "1.23e3",
      // with no plus sign, unlike plain "%e".
      return fixed ? buf : compact_exponent(buf);
    }
  }
  return format_number(x);
}

std::string padded(std::string digits, std::uint64_t width, char fill) {
  // The width is capped at MAX_FORMAT_WIDTH. Text that is already as wide as the width, or wider,
  // is returned unchanged; for 42 with width 5 and fill '0' the result is "00042".
  width = std::min(width, MAX_FORMAT_WIDTH);
  if (digits.size() < width) digits.insert(0, width - digits.size(), fill);
  return digits;
}

std::string format_int(std::string_view pattern, std::int64_t n) {
  const std::string plain = std::to_string(n);
  // A 'd' or 'i' anywhere in the pattern selects integer output. Only the shapes "%Wd" and "%0Wd"
  // pad, so with 42 "%5d" gives "   42" and "%05d" gives "00042"; any other pattern containing 'd'
  // or 'i' gives the plain digits.
  if (pattern.find_first_of("di") != std::string_view::npos) {
    if (pattern.size() >= 3 && pattern.front() == '%' &&
        (pattern.back() == 'd' || pattern.back() == 'i')) {
      const std::string_view inner = pattern.substr(1, pattern.size() - 2);
      // A leading '0' means zero fill only when more text follows it. "%0d" has the inner text
      // "0", which reads as width 0 and so returns the plain digits.
      if (inner.size() > 1 && inner[0] == '0') {
        if (auto w = read_unsigned(inner.substr(1))) return padded(plain, *w, '0');
      }
      if (auto w = read_unsigned(inner)) return padded(plain, *w, ' ');
    }
    return plain;
  }
  if (pattern.find_first_of("fe") != std::string_view::npos) {
    // The integer is formatted as a double, so 3 with "%.2f" gives "3.00".
    return format_float_pattern(pattern, static_cast<double>(n));
  }
  return plain;
}

// The pieces of a version that read as unsigned numbers, in order.
std::vector<std::uint64_t> version_numbers(std::string_view text) {
  // A piece that does not read as an unsigned number is skipped rather than counted as zero, so
  // "1.x.3" yields [1, 3] and compares like "1.3".
  std::vector<std::uint64_t> out;
  while (true) {
    const std::size_t dot = text.find('.');
    if (auto n = read_unsigned(text.substr(0, dot))) out.push_back(*n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

// Both bounds must read as floats or the value is left untouched. Inverted bounds replace the
// value with a CONSTRAINT_ERR text even when the value is not a number.
StepResult step_clamp(MarkerContext& ctx) {
  const auto lo = read_float(ctx.arg("clamp", 0).value_or(""));
  const auto hi = read_float(ctx.arg("clamp", 1).value_or(""));
  if (!lo || !hi) return StepResult::Next;
  if (*lo > *hi) {
    ctx.set(Value("CONSTRAINT_ERR: clamp min (" + format_number(*lo) + ") > max (" +
                  format_number(*hi) + ")"));
    return StepResult::Next;
  }
  const Value* value = ctx.value();
  if (value == nullptr || !is_number(*value)) return StepResult::Next;
  double x = as_double(*value);
  // A NaN bound compares false both ways and leaves the value as it is.
  if (x < *lo) x = *lo;
  if (x > *hi) x = *hi;
  ctx.set(number_value(x));
  return StepResult::Next;
}

// The number of decimals comes from the argument. A missing argument, one that does not read as an
// unsigned number, or one above the 32-bit unsigned maximum all mean 0 decimals.
StepResult step_round(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !is_number(*value)) return StepResult::Next;
  std::uint64_t n = 0;
  if (auto arg = ctx.arg("round")) {
    auto parsed = read_unsigned(*arg);
    if (parsed && *parsed <= std::numeric_limits<std::uint32_t>::max()) n = *parsed;
  }
  const double f = std::pow(10.0, static_cast<double>(n));
  // With 2 decimals, 3.14159 becomes round(314.159) / 100 = 3.14.
  const double x = std::round(as_double(*value) * f) / f;
  // With decimals the result stays a float. With none it becomes an integer: NaN turns into 0, and
  // values outside the int64 range saturate at its ends (2^63 is the first double too large),
  // because converting such doubles to int64 would be undefined.
  if (n > 0) {
    ctx.set(Value(x));
  } else if (std::isnan(x)) {
    ctx.set(Value(0));
  } else if (x >= 9223372036854775808.0) {
    ctx.set(Value(std::numeric_limits<std::int64_t>::max()));
  } else if (x < -9223372036854775808.0) {
    ctx.set(Value(std::numeric_limits<std::int64_t>::min()));
  } else {
    ctx.set(Value(static_cast<std::int64_t>(x)));
  }
  return StepResult::Next;
}

// The result is always a string value, and strings are left alone. The default pattern "%s" gives
// plain digits for integers and the default number text for floats. Floats use the pattern only
// when it contains 'f' or 'e'. Other values go through `value_to_string`.
StepResult step_format(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || value->is_string()) return StepResult::Next;
  const std::string_view pattern = ctx.arg("format").value_or("%s");
  std::string out;
  if (value->is_int()) {
    out = format_int(pattern, value->as_int());
  } else if (value->is_float()) {
    out = pattern.find_first_of("fe") != std::string_view::npos
              ? format_float_pattern(pattern, value->as_float())
              : format_number(value->as_float());
  } else {
    out = value_to_string(*value);
  }
  ctx.set(Value(std::move(out)));
  return StepResult::Next;
}

// Only string or integer values are compared; any other value is left as it is. The value is
// compared with the second argument, using the operator given as the first (">=" when absent).
StepResult step_version(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr) return StepResult::Next;
  std::string text;
  if (value->is_string()) {
    text = value->as_string();
  } else if (value->is_int()) {
    text = std::to_string(value->as_int());  // bare versions such as "2" are read as integers
  } else {
    return StepResult::Next;
  }
  const std::string_view op = ctx.arg("version", 0).value_or(">=");
  const auto have = version_numbers(text);
  const auto want = version_numbers(ctx.arg("version", 1).value_or(""));
  int order = 0;
  // Missing pieces count as 0, so "1.2" equals "1.2.0". The loop stops at the first piece that
  // differs: "1.10" against "1.9" gives order 1, because 10 > 9 is compared as a number.
  for (std::size_t i = 0; i < std::max(have.size(), want.size()) && order == 0; ++i) {
    const std::uint64_t a = i < have.size() ? have[i] : 0;
    const std::uint64_t b = i < want.size() ? want[i] : 0;
    order = a < b ? -1 : a > b ? 1 : 0;
  }
  // An operator not listed below leaves the result false.
  bool result = false;
  if (op == "<") {
    result = order < 0;
  } else if (op == "=" || op == "==") {
    result = order == 0;
  } else if (op == ">") {
    result = order > 0;
  } else if (op == ">=") {
    result = order >= 0;
  } else if (op == "<=") {
    result = order <= 0;
  } else if (op == "!=") {
    result = order != 0;
  }
  ctx.set(Value(result));
  return StepResult::Next;
}

}  // namespace kivo
