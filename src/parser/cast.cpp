// Scalar casting: value texts to typed values, with and without a type hint.
#include <charconv>
#include <cmath>
#include <limits>

#include "detail.hpp"
#include "parser.hpp"
#include "rng.hpp"

namespace kivo {

namespace parser_detail {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignore_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Decides overflow against underflow for a syntactically valid, out-of-range decimal: the sign of
// its decimal exponent (position of the first significant digit plus the written exponent).
bool overflows(std::string_view text) {
  std::size_t i = 0;
  long long magnitude = 0;  // digits before the point, after leading zeros; minus zeros after it
  bool seen_point = false, significant = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      seen_point = true;
    } else if (!significant && text[i] == '0') {
      if (seen_point) --magnitude;
    } else {
      significant = true;
      if (!seen_point) ++magnitude;
    }
  }
  long long exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    // Saturate: a billion is far beyond any double exponent.
    for (; i < text.size() && exponent < 1'000'000'000; ++i)
      exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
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
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    *out = negative ? -kInf : kInf;
    return true;
  }
  if (equals_ignore_case(body, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Validate the syntax here: from_chars also takes forms ("nan(...)", hexadecimal) that are not
  // part of it.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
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
    value = overflows(body) ? kInf : 0.0;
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

// The number rule of `cast`: "-"? digit (digit | ".")*, at most one ".", not last.
// Returns false for anything else; `has_point` tells Float from Int.
bool looks_numeric(std::string_view text, bool* has_point) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  bool point = false;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') continue;
    if (c != '.' || point) return false;
    point = true;
  }
  if (point && text.back() == '.') return false;
  *has_point = point;
  return true;
}

}  // namespace

Value cast(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return Value(std::string());
  const char first = text[0];
  if (n >= 2 && (first == '\'' || first == '"') && text[n - 1] == first) {
    return Value(text.substr(1, n - 2));
  }
  if (first == 't' && text == "true") return Value(true);
  if (first == 'f' && text == "false") return Value(false);
  if (first == 'n' && text == "null") return Value(nullptr);
  bool has_point = false;
  if ((first == '-' || (first >= '0' && first <= '9')) && looks_numeric(text, &has_point)) {
    if (has_point) {
      double f = 0;
      if (parser_detail::read_float(text, &f)) return Value(f);
    } else {
      std::int64_t i = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + n, i);
      if (ec == std::errc() && ptr == text.data() + n) return Value(i);
    }
  }
  return Value(text);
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
