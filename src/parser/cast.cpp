// Scalar casting: value texts to typed values, with and without a type hint.
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "kivo/detail/parser_internals.hpp"
#include "kivo/parser.hpp"
#include "number_text.hpp"
#include "rng.hpp"

namespace kivo {

namespace parser_detail {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool equals_ignore_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool read_float(std::string_view text, double* out) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Validate the syntax here: from_chars also takes forms ("nan(...)", hexadecimal) that are not
  // part of it.
  std::size_t i = 0, digits = 0, fraction = 0;
  std::uint64_t magnitude = 0;  // exact up to 19 digits
  while (i < body.size() && is_digit(body[i])) {
    magnitude = magnitude * 10 + static_cast<unsigned>(body[i++] - '0');
    ++digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      magnitude = magnitude * 10 + static_cast<unsigned>(body[i++] - '0');
      ++digits, ++fraction;
    }
  }
  if (digits == 0) {
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
      *out = negative ? -kInf : kInf;
      return true;
    }
    if (equals_ignore_case(body, "nan")) {
      *out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    return false;
  }
  if (i == body.size() && digits <= 15 && fraction < std::size(kExactPowersOfTen)) {
    // The digits and the power of ten are both exact doubles: one correctly rounded division
    // gives the correctly rounded result.
    const double value = static_cast<double>(magnitude) / kExactPowersOfTen[fraction];
    *out = negative ? -value : value;
    return true;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == exponent_start) return false;
  }
  if (i != body.size()) return false;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = decimal_overflows(body) ? kInf : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return false;
  }
  *out = negative ? -value : value;
  return true;
}

bool read_int(std::string_view text, std::int64_t* out) {
  // from_chars takes a "-" but not a "+".
  const std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  const std::size_t sign = start == 0 && !text.empty() && text[0] == '-' ? 1 : 0;
  if (start + sign >= text.size() || !is_digit(text[start + sign])) return false;
  if (text.size() - start - sign <= 18) {
    // PERF: up to 18 digits always fit.
    std::uint64_t magnitude = 0;
    for (std::size_t i = start + sign; i < text.size(); ++i) {
      if (!is_digit(text[i])) return false;
      magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    *out = sign != 0 ? -value : value;
    return true;
  }
  const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace parser_detail

std::optional<double> read_float(std::string_view text) {
  double x = 0;
  if (!parser_detail::read_float(text, &x)) return std::nullopt;
  return x;
}

std::optional<std::int64_t> read_int(std::string_view text) {
  std::int64_t x = 0;
  if (!parser_detail::read_int(text, &x)) return std::nullopt;
  return x;
}

namespace {

// Modulus of the "random" and "random:int" hints: results stay within 0..2^31-2.
constexpr std::uint64_t kRandomIntModulus = 2147483647;
// Steps of the "random:float" hint: 0.0 to 0.9999 by 0.0001.
constexpr std::uint64_t kRandomFloatSteps = 10000;

}  // namespace

ScalarView ScalarView::of(const Value& value) {
  switch (value.tag()) {
    case Tag::String:
      return of_text(value.as_string());
    case Tag::Int:
      return of_int(value.as_int());
    case Tag::Float:
      return of_float(value.as_float());
    case Tag::Bool:
      return of_bool(value.as_bool());
    default:
      return ScalarView{value.tag(), false, 0, 0, {}};
  }
}

Value ScalarView::to_value() const {
  switch (tag) {
    case Tag::String:
      return Value(text);
    case Tag::Int:
      return Value(integer);
    case Tag::Float:
      return Value(number);
    case Tag::Bool:
      return Value(boolean);
    default:
      return Value();
  }
}

// PERF: one pass over the text decides between Int, Float and text; short integers are read
// as the digits go by, and the float reader only sees text already known to be a number.
ScalarView cast_view(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return ScalarView::of_text(text);
  const char first = text[0];
  if (n >= 2 && (first == '\'' || first == '"') && text[n - 1] == first) {
    return ScalarView::of_text(text.substr(1, n - 2));
  }
  if (first == 't' && text == "true") return ScalarView::of_bool(true);
  if (first == 'f' && text == "false") return ScalarView::of_bool(false);
  if (first == 'n' && text == "null") return ScalarView{};
  // The number rule: "-"? digit (digit | ".")*, at most one ".", not last.
  const bool negative = first == '-';
  std::size_t i = negative ? 1 : 0;
  if (i >= n || text[i] < '0' || text[i] > '9') return ScalarView::of_text(text);
  std::uint64_t magnitude = 0;
  std::size_t point = std::string_view::npos;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');  // exact up to 19 digits
    } else if (c == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      return ScalarView::of_text(text);
    }
  }
  const std::size_t digits = n - (negative ? 1 : 0) - (point != std::string_view::npos ? 1 : 0);
  if (point != std::string_view::npos) {
    if (point == n - 1) return ScalarView::of_text(text);
    // Few enough digits that the digits and the power of ten are both exact doubles: one
    // correctly rounded division gives the correctly rounded result.
    const std::size_t fraction = n - point - 1;
    if (digits <= 15 && fraction < std::size(parser_detail::kExactPowersOfTen)) {
      const double f = static_cast<double>(magnitude) / parser_detail::kExactPowersOfTen[fraction];
      return ScalarView::of_float(negative ? -f : f);
    }
    double f = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + n, f);
    if (ec == std::errc() && ptr == text.data() + n) return ScalarView::of_float(f);
    // Out of range: the standard reading gives infinity or zero.
    if (parser_detail::read_float(text, &f)) return ScalarView::of_float(f);
    return ScalarView::of_text(text);
  }
  // Up to 18 digits always fit; longer runs (leading zeros included) take the checked reading.
  if (digits <= 18) {
    const auto value = static_cast<std::int64_t>(magnitude);
    return ScalarView::of_int(negative ? -value : value);
  }
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + n, value);
  if (ec == std::errc() && ptr == text.data() + n) return ScalarView::of_int(value);
  return ScalarView::of_text(text);
}

Value cast(std::string_view text) {
  return cast_view(text).to_value();
}

Value cast_typed(std::string_view text, std::string_view hint) {
  if (hint == "int") {
    std::int64_t i = 0;
    if (!parser_detail::read_int(text, &i)) i = 0;
    return Value(i);
  }
  if (hint == "bool") return Value(trim(text) == "true");
  if (hint == "float") {
    double f = 0;
    if (!parser_detail::read_float(text, &f)) f = 0.0;
    return Value(f);
  }
  if (hint == "string") return Value(text);
  if (hint == "random" || hint == "random:int") {
    return Value(static_cast<std::int64_t>(next_random() % kRandomIntModulus));
  }
  if (hint == "random:bool") return Value(next_random() % 2 == 0);
  if (hint == "random:float") {
    return Value(static_cast<double>(next_random() % kRandomFloatSteps) /
                 static_cast<double>(kRandomFloatSteps));
  }
  return cast(text);
}

}  // namespace kivo
