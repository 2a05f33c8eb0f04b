/*
 * Checks the engine's conversions between values and text, the Options defaults and dotted-path
 * lookup; each test compares one helper's output with literal expectations.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/typed_values.hpp"
#include "engine/value_paths.hpp"
#include "engine/value_text.hpp"
#include "kivo/options.hpp"
#include "kivo/utf8.hpp"
#include "number_text.hpp"
#include "value_builders.hpp"

using namespace kivo;

using kivo::test_support::obj;

// format_number gives the shortest digits that read back, padded with zeros rather than written
// with an exponent; negative zero prints as "0".
TEST(EngineConvert, FormatNumberIsShortestWithoutExponent) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {3.0, "3"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {9223372036854775808.0, "9223372036854775808"},
      {0.0000001, "0.0000001"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-HUGE_VAL, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.x), c.text) << c.text;
  // The digits stay the shortest form "1" followed by 300 zeros, not the full decimal expansion of
  // the nearest double.
  EXPECT_EQ(format_number(1e300), "1" + std::string(300, '0'));
  // The smallest subnormal needs hundreds of leading zeros in fixed form, so only the start is
  // compared.
  EXPECT_EQ(format_number(std::numeric_limits<double>::denorm_min()).substr(0, 6), "0.0000");
}

TEST(EngineConvert, ValueToString) {
  EXPECT_EQ(value_to_string(Value(-12)), "-12");
  EXPECT_EQ(value_to_string(Value(2.0)), "2");
  EXPECT_EQ(value_to_string(Value(true)), "true");
  EXPECT_EQ(value_to_string(Value()), "null");
  EXPECT_EQ(value_to_string(Value(Secret{"pw"})), "[SECRET]");  // never the secret itself
  // Arrays and objects have no one-line text and give the empty string.
  EXPECT_EQ(value_to_string(Value(Array{Value(1)})), "");
  EXPECT_EQ(value_to_string(obj({{"a", 1}})), "");
}

// Matching outer quotes keep a text as a string. Otherwise integers become ints, while decimals,
// exponents, the NaN and Infinity words, and integers past the int64 range become floats.
TEST(EngineConvert, CastPrimitive) {
  EXPECT_EQ(cast_primitive("'007'"), Value("007"));
  EXPECT_EQ(cast_primitive("\"x\""), Value("x"));
  EXPECT_EQ(cast_primitive("007"), Value(7));
  EXPECT_EQ(cast_primitive("-0"), Value(0));
  EXPECT_EQ(cast_primitive("+5"), Value(5));
  EXPECT_EQ(cast_primitive("1e3"), Value(1000.0));
  EXPECT_EQ(cast_primitive(".5"), Value(0.5));
  EXPECT_EQ(cast_primitive("9223372036854775808"), Value(9223372036854775808.0));
  EXPECT_TRUE(std::isnan(cast_primitive("NaN").as_float()));
  EXPECT_EQ(cast_primitive("-Infinity"), Value(-HUGE_VAL));
  EXPECT_EQ(cast_primitive("1e999"), Value(HUGE_VAL));
  EXPECT_EQ(cast_primitive("null"), Value());
  EXPECT_EQ(cast_primitive("false"), Value(false));
  // Anything that is not wholly one of those forms stays the text it was, including a leading
  // space, hex and mismatched quotes.
  for (const char* text : {"+", "-", "", "+-5", "1e", "1.2.3", "nan(1)", " 1", "0x10", "'a\""}) {
    EXPECT_EQ(cast_primitive(text), Value(text)) << text;
  }
}

// An integral finite double becomes an int only when it fits int64: 2^63 stays a float, as do
// infinity and NaN.
TEST(EngineConvert, NumberValueRule) {
  EXPECT_EQ(number_value(3.0), Value(3));
  EXPECT_EQ(number_value(2.5), Value(2.5));
  EXPECT_EQ(number_value(9223372036854775808.0), Value(9223372036854775808.0));
  EXPECT_TRUE(number_value(HUGE_VAL).is_float());
  EXPECT_TRUE(number_value(std::nan("")).is_float());
}

TEST(EngineConvert, UnsignedAndUtf8) {
  EXPECT_EQ(read_unsigned("+42"), 42u);
  // 2^64 overflows uint64 and is refused rather than wrapped.
  EXPECT_EQ(read_unsigned("18446744073709551616"), std::nullopt);
  EXPECT_EQ(read_unsigned("-1"), std::nullopt);
  // The invalid byte is replaced by the three-byte replacement sequence, while the valid two-byte
  // sequence stays as it is.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xC3\xA9"),
            "a\xEF\xBF\xBD"
            "b\xC3\xA9");
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // encoded surrogate
}

TEST(EngineOptions, DefaultsApplyWhenAbsent) {
  const Options o;
  EXPECT_EQ(o.max_include_depth_or_default(), 16u);
  EXPECT_EQ(o.region_or_default(), "US");
  EXPECT_EQ(o.lang_or_default(), "en");
  EXPECT_EQ(o.base_path_or_default(), ".");
  EXPECT_EQ(o.packages_dir_or_default(), "./kivo_packages");
  EXPECT_EQ(o.include_depth, 0u);
  EXPECT_EQ(o.wasm_runtime, nullptr);
}

TEST(EngineOptions, DeepGet) {
  const Value root = obj({{"a", obj({{"b", 1}})}, {"list", Array{Value(5)}}, {"e", Object{}}});
  EXPECT_EQ(deep_get(root, "a.b"), Value(1));
  // Path segments step through objects only, so an array index such as "list.0" finds nothing.
  EXPECT_EQ(deep_get(root, "list.0"), std::nullopt);
  EXPECT_EQ(deep_get(root, "e.x"), std::nullopt);
  EXPECT_EQ(deep_get(root, "e"), Value(Object{}));
  EXPECT_EQ(deep_get(root, "a.b.c"), std::nullopt);
  EXPECT_EQ(deep_get(root, "missing"), std::nullopt);
  const Value dotted = obj({{"a", obj({{"b", 1}})}, {"a.b", 2}});
  // A key that itself holds the dotted path wins over the nested route.
  EXPECT_EQ(deep_get(dotted, "a.b"), Value(2));
  EXPECT_EQ(deep_get(Value(3), "a"), std::nullopt);
}
