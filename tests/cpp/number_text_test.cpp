#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "number_text.hpp"

using namespace kivo;

namespace {

// The significant digits of a decimal text, without sign, point, exponent or zeros at the ends.
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (const char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.empty() ? "0" : digits;
}

// `append_float` writes the digits std::to_chars finds shortest, in a text that reads back as x.
void expect_shortest(double x) {
  std::string written;
  append_float(written, x);
  char reference[32];
  const auto end =
      std::to_chars(reference, reference + sizeof reference, x, std::chars_format::scientific).ptr;
  ASSERT_EQ(significant_digits(written), significant_digits({reference, end}))
      << written << " for " << std::string_view(reference, end);
  double back = 0;
  std::string_view body(written);
  if (body.ends_with(".0")) body.remove_suffix(2);
  std::from_chars(body.data(), body.data() + body.size(), back);
  ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(x)) << written;
}

}  // namespace

TEST(FloatText, PositionalForms) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {-0.75, "-0.75"},
      {0.1, "0.1"},
      {3.0, "3.0"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {1234.125, "1234.125"},
      {2251799813685247.5, "2251799813685247.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN.0"},
      {-HUGE_VAL, "-inf.0"},
  };
  for (const auto& c : cases) {
    std::string written;
    append_float(written, c.x);
    EXPECT_EQ(written, c.text);
  }
}

TEST(FloatText, DigitsAreTheShortestThatReadBack) {
  // Short decimals and their neighbours, powers of ten, the edges of exact integers and of the
  // scaled range, extremes.
  for (double x :
       {1e22, 1e23, 9007199254740992.0, 9007199254740993.0, 2251799813685248.0, 2251799813685247.75,
        4503599627370495.5, 0.1 + 0.2, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
        0.9999999999999999, 9.999999999999998, 123456.789e-20}) {
    expect_shortest(x);
    expect_shortest(std::nextafter(x, 0.0));
    expect_shortest(std::nextafter(x, HUGE_VAL));
  }
  for (int k = -30; k <= 30; ++k) {
    const double p = std::pow(10.0, k);
    expect_shortest(p);
    expect_shortest(std::nextafter(p, 0.0));
    expect_shortest(std::nextafter(p, HUGE_VAL));
  }
  std::mt19937_64 random(13);
  for (int i = 0; i < 100000; ++i) {
    // A decimal of up to 17 digits and 25 places, the double next to it, and any bit pattern.
    const auto m = static_cast<double>(random() % (std::uint64_t{1} << (1 + random() % 57)));
    const double x = m / std::pow(10.0, static_cast<double>(random() % 26));
    expect_shortest(x);
    expect_shortest(std::nextafter(x, HUGE_VAL));
    const double any = std::bit_cast<double>(random());
    if (std::isfinite(any)) expect_shortest(any);
  }
}
