/*
 * Reads marker arguments and file texts as typed values, and turns computed doubles into Int where
 * they are exactly integral. cast_primitive tries a matching pair of quotes, then the keywords,
 * then read_int, then read_float, and finally the text itself, so the first reading that fits
 * wins.
 */
#include "engine/typed_values.hpp"

#include <charconv>
#include <cmath>

#include "kivo/parser.hpp"

namespace kivo {

namespace {

// 2^63: integral floats below this magnitude convert to Int exactly.
constexpr double kTwoPow63 = 9223372036854775808.0;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

Value number_value(double x) {
  // 3.0 gives Int 3; 2.5, NaN, infinity and ±2^63 stay Float, the last two because the bound is
  // strict.
  if (std::trunc(x) == x && std::fabs(x) < kTwoPow63) return Value(static_cast<std::int64_t>(x));
  return Value(x);
}

std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  for (char c : body) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t x = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), x);
  // Digits past 64 bits, such as 18446744073709551616, give an out-of-range error and so no value.
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return x;
}

Value cast_primitive(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    return Value(text.substr(1, text.size() - 2));
  }
  if (text == "true") return Value(true);
  if (text == "false") return Value(false);
  if (text == "null") return Value();
  if (auto i = read_int(text)) return Value(*i);
  if (auto f = read_float(text)) return Value(*f);
  return Value(text);
}

}  // namespace kivo
