/*
 * Tests safe_calc, which turns an arithmetic expression into a double or an error text. The first
 * test checks values, including precedence, left associativity, remainders and blank input; the
 * second checks exact error messages.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "calc/safe_calc.hpp"

using namespace kivo;

namespace {

// Every error text starts with this prefix, so each expected message is compared with it
// prepended.
const std::string kPrefix = "KIVO :calc \xE2\x80\x94 ";

}  // namespace

TEST(SafeCalc, Numbers) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"(2 + 3) / 2", 2.5},
      {"7 % 3", 1},
      {"-7 % 3", -1},
      {"5.5 % 2", 1.5},
      {"2*-3", -6},
      {"(-3)", -3},
      {"5 - -3", 8},
      {"  \t ", 0},
      {"", 0},
      {"1 - 2 - 3", -4},
      {"2 + 3 * 4", 14},
      {".5 + 1.", 1.5},
      {"8 / 4 / 2", 1},
      {"\xE2\x80\x83 1 + 1 \xC2\xA0", 2},
  };
  // Remainders take the dividend's sign (-7 % 3 is -1), and blank input evaluates to 0.
  for (const auto& c : cases) {
    auto r = safe_calc(c.text);
    ASSERT_TRUE(std::holds_alternative<double>(r)) << c.text << ": " << std::get<std::string>(r);
    EXPECT_EQ(std::get<double>(r), c.value) << c.text;
  }
  // The result is the plain double sum, with no rounding applied.
  EXPECT_EQ(std::get<double>(safe_calc("0.1 + 0.2")), 0.30000000000000004);
  // A 401-digit literal overflows to infinity and comes back as a value, not an error.
  EXPECT_TRUE(std::isinf(std::get<double>(safe_calc("1" + std::string(400, '0') + " * 10"))));
}

TEST(SafeCalc, Messages) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"1 / 0", "division by zero"},
      {"1 % -0", "division by zero"},
      {"2 +", "unexpected end of expression"},
      {"(1 + 2", "missing closing parenthesis"},
      {"1 2", "unexpected token at position 1"},
      {"* 2", "unexpected token: Op(42)"},
      {"3 + * 4", "unexpected token: Op(42)"},
      {")", "unexpected token: RParen"},
      {"1.5.2", "invalid number: '1.5.2'"},
      {"-(3)", "invalid number: '-'"},
      {"--3", "invalid number: '-'"},
      {"2^3", "unexpected character: '^' in expression"},
      {"1e3", "unexpected character: 'e' in expression"},
      {"x.", "unexpected character: 'x' in expression"},
      {"1 + .", "unexpected character: '.' in expression"},
      {"\xC3\xA9", "unexpected character: '\xC3\x83' in expression"},
      {std::string(300, '(') + "1" + std::string(300, ')'), "expression nested too deeply"},
  };
  // A minus counts as a sign only when digits follow it, so "(-3)" works and "-(3)" fails.
  for (const auto& c : cases) {
    auto r = safe_calc(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
    EXPECT_EQ(std::get<std::string>(r), kPrefix + c.message) << c.text;
  }
  // Nesting within the bound still evaluates.
  EXPECT_EQ(std::get<double>(safe_calc(std::string(200, '(') + "1" + std::string(200, ')'))), 1);
}
