/*
 * Checks how scalar text becomes a typed Value. cast picks an integer, float, unquoted string,
 * boolean, null or plain text by fixed rules, and cast_typed forces the type a hint names.
 * parse_constraints reads comma-separated pieces into a Constraints record. A seeded generator
 * compares decimal reading with strtod.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "kivo/parser.hpp"

using namespace kivo;

namespace {

// One table row: the raw scalar text and the Value cast must return for it.
struct CastCase {
  const char* text;
  Value expected;
};

}  // namespace

// Integers stay integers only while they fit in 64 bits, so one past the maximum stays text, and
// leading zeros are dropped. Decimals need digits on both sides of one point; exponents, a plus
// sign, underscores and hex stay text. Matching outer quotes are removed without escape handling,
// a lone or mismatched quote is kept, and only lowercase true, false and null are special.
TEST(Cast, ReadsScalarsByTheFirstRuleThatApplies) {
  const CastCase cases[] = {
      {"42", Value(42)},
      {"-17", Value(-17)},
      {"007", Value(7)},
      {"-0", Value(0)},
      {"3.14", Value(3.14)},
      {"-0.5", Value(-0.5)},
      {"9223372036854775807", Value(std::int64_t{9223372036854775807})},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", Value("9223372036854775808")},
      {"123456789012345678", Value(std::int64_t{123456789012345678})},
      {"-1234567890123456789", Value(std::int64_t{-1234567890123456789})},
      {"0000000000000000000042", Value(42)},
      {"99999999999999999999", Value("99999999999999999999")},
      {"0.30000000000000004", Value(0.30000000000000004)},
      {"123456789012345.6", Value(123456789012345.6)},
      {"1e5", Value("1e5")},
      {"+5", Value("+5")},
      {".5", Value(".5")},
      {"1.", Value("1.")},
      {"1.2.3", Value("1.2.3")},
      {"1_000", Value("1_000")},
      {"0x10", Value("0x10")},
      {"-", Value("-")},
      {"'hello world'", Value("hello world")},
      {"\"42\"", Value("42")},
      {"''", Value("")},
      {"'", Value("'")},
      {"'a\"", Value("'a\"")},
      {"'a\\n'", Value("a\\n")},
      {"true", Value(true)},
      {"false", Value(false)},
      {"null", Value(nullptr)},
      {"True", Value("True")},
      {"NULL", Value("NULL")},
      {"", Value("")},
  };
  // The message names the failing row, since one loop runs them all.
  for (const auto& c : cases) EXPECT_EQ(cast(c.text), c.expected) << "text: " << c.text;
}

// Short decimals take a quicker reading than long ones; both must round like the standard one.
TEST(Cast, DecimalsRoundLikeTheStandardReading) {
  // A fixed seed makes the 200000 generated decimals the same on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200000; ++i) {
    // 2 to 20 digits, with at least one on each side of the point.
    const std::size_t digits = 2 + next() % 19;
    // The point goes before digit index point, from 1 to digits-1; for 5 digits and point 2 the
    // shape is "12.345".
    const std::size_t point = 1 + next() % (digits - 1);
    std::string text;
    if (next() % 2 == 0) text.push_back('-');
    for (std::size_t d = 0; d < digits; ++d) {
      if (d == point) text.push_back('.');
      text.push_back(static_cast<char>('0' + next() % 10));
    }
    const Value v = cast(text);
    ASSERT_TRUE(v.is_float()) << text;
    // Exact equality, not a tolerance: the result must be the very double strtod gives.
    ASSERT_EQ(v.as_float(), std::strtod(text.c_str(), nullptr)) << text;
  }
}

// 401 digits before the point overflow to infinity, and 400 zeros after it underflow to 0.0; both
// still read as floats, not text.
TEST(Cast, HugeDecimalsReadAsInfinityOrZero) {
  const std::string big = "1" + std::string(400, '0') + ".5";
  EXPECT_EQ(cast(big), Value(std::numeric_limits<double>::infinity()));
  const std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_EQ(cast(tiny), Value(0.0));
}

// Text that fails the hinted type gives that type's zero, not a string. int takes one leading sign
// but no spaces or overflow, bool takes only lowercase true after trimming, and float takes
// exponents, inf, Infinity and a bare leading point. nan(1), hex and a dangling e give 0.0.
TEST(CastTyped, AppliesTheHint) {
  struct Case {
    const char* text;
    const char* hint;
    Value expected;
  };
  const Case cases[] = {
      {"3.7", "int", Value(0)},
      {"+12", "int", Value(12)},
      {"-12", "int", Value(-12)},
      {" 12", "int", Value(0)},
      {"+-1", "int", Value(0)},
      {"+", "int", Value(0)},
      {"99999999999999999999", "int", Value(0)},
      {"yes", "bool", Value(false)},
      {"true", "bool", Value(true)},
      {" true\t", "bool", Value(true)},
      {"True", "bool", Value(false)},
      {"1e3", "float", Value(1000.0)},
      {"abc", "float", Value(0.0)},
      {"inf", "float", Value(std::numeric_limits<double>::infinity())},
      {"-Infinity", "float", Value(-std::numeric_limits<double>::infinity())},
      {"+.5", "float", Value(0.5)},
      {"1e400", "float", Value(std::numeric_limits<double>::infinity())},
      {"1e-400", "float", Value(0.0)},
      {"nan(1)", "float", Value(0.0)},
      {"0x1p3", "float", Value(0.0)},
      {"1e", "float", Value(0.0)},
      {"'x'", "string", Value("'x'")},
      {"42", "string", Value("42")},
      {"2024-01-01", "date", Value("2024-01-01")},
      {"42", "Int", Value(42)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cast_typed(c.text, c.hint), c.expected) << c.hint << " of " << c.text;
  }
  // NaN never equals itself, so it is checked with isnan outside the table.
  EXPECT_TRUE(std::isnan(cast_typed("NaN", "float").as_float()));
}

// Random hints draw a fresh value and ignore the input text; two draws are expected to differ.
TEST(CastTyped, RandomHintsIgnoreTheTextAndStayInRange) {
  const Value a = cast_typed("5", "random");
  const Value b = cast_typed("5", "random:int");
  ASSERT_TRUE(a.is_int() && b.is_int());
  EXPECT_NE(a, b);
  for (const Value& v : {a, b}) {
    EXPECT_GE(v.as_int(), 0);
    EXPECT_LE(v.as_int(), 2147483646);
  }
  EXPECT_TRUE(cast_typed("x", "random:bool").is_bool());
  const Value f = cast_typed("x", "random:float");
  ASSERT_TRUE(f.is_float());
  EXPECT_GE(f.as_float(), 0.0);
  EXPECT_LE(f.as_float(), 0.9999);
  // Rounding to four places leaves the draw unchanged, so it carries at most four decimals.
  EXPECT_DOUBLE_EQ(std::round(f.as_float() * 10000) / 10000, f.as_float());
}

TEST(Constraints, ReadsTheBracketSyntax) {
  Constraints c = parse_constraints("min:0, max:150, required");
  EXPECT_EQ(c.min, 0.0);
  EXPECT_EQ(c.max, 150.0);
  EXPECT_TRUE(c.required);
  EXPECT_FALSE(c.readonly);

  EXPECT_EQ(parse_constraints("min: 2.5").min, 2.5);
  EXPECT_FALSE(parse_constraints("min: abc").min);
  // A repeated key replaces the earlier one even when the new text fails, leaving min unset.
  EXPECT_FALSE(parse_constraints("min:1, min:x").min);
  EXPECT_EQ(parse_constraints("max: -inf").max, -std::numeric_limits<double>::infinity());

  using Enum = std::vector<std::string>;
  EXPECT_EQ(parse_constraints("enum: red|green|blue").enum_values, (Enum{"red", "green", "blue"}));
  // Splitting on bars keeps the spaces beside them; empty values between bars are kept too.
  EXPECT_EQ(parse_constraints("enum: a | b").enum_values, (Enum{"a ", " b"}));
  EXPECT_EQ(parse_constraints("enum: a||b").enum_values, (Enum{"a", "", "b"}));
  // A second enum replaces the first list rather than adding to it.
  EXPECT_EQ(parse_constraints("enum: a|b, enum: c").enum_values, (Enum{"c"}));

  c = parse_constraints("pattern: ^[0-9]{1,3}$, type: email, readonly");
  // The comma inside the pattern splits it, so only the text before it is kept.
  EXPECT_EQ(c.pattern, "^[0-9]{1");
  EXPECT_EQ(c.type, "email");
  EXPECT_TRUE(c.readonly);

  // Flags count only bare and lowercase; anything else leaves every field at its default.
  EXPECT_EQ(parse_constraints("required: true"), Constraints{});
  EXPECT_EQ(parse_constraints("Required"), Constraints{});
  EXPECT_EQ(parse_constraints(""), Constraints{});
  EXPECT_TRUE(parse_constraints(", ,required,").required);
  // The bytes around the word are trimmed, so the flag is still recognised.
  EXPECT_TRUE(parse_constraints("\xE3\x80\x80required\xC2\xA0").required);
}

TEST(Constraints, EnumKeepsTheFirst4096Pieces) {
  std::string text = "enum:";
  // Each number is followed by a bar, so the text ends with an empty piece past the cap.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + "|";
  const auto values = parse_constraints(text).enum_values;
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), MAX_ENUM_VALUES);
  EXPECT_EQ(values->back(), "4095");
}
