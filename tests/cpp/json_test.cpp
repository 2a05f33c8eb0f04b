/*
 * Checks the JSON writer to_json and the reader read_json: float spelling, key order and escaping,
 * depth limits, how JSON maps onto Value, and error texts with positions. read_ok and read_error
 * unwrap the reader's result variant, so each case compares one plain value.
 */
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "kivo/kivo.hpp"
#include "value_builders.hpp"

using namespace kivo;

namespace {

using kivo::test_support::obj;

// On an error the failure is recorded and null is returned, so the calling loop goes on with its
// other cases.
Value read_ok(std::string_view text) {
  auto result = read_json(text);
  if (auto* error = std::get_if<JsonError>(&result)) {
    ADD_FAILURE() << text << ": " << error->message;
    return Value();
  }
  return std::get<Value>(std::move(result));
}

std::string read_error(std::string_view text) {
  auto result = read_json(text);
  if (auto* error = std::get_if<JsonError>(&result)) return error->message;
  // A text that parses shows this marker in the mismatch message.
  return "(no error)";
}

}  // namespace

// A float always carries a fraction or an exponent, so it reads back as a float. Fixed form is
// used for magnitudes from 1e-5 up to below 1e16 and exponents outside that range, and non-finite
// values become null.
TEST(JsonWriter, FloatsInShortestCanonicalForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {3.14, "3.14"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.5, "0.5"},
      {0.001234, "0.001234"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(Value(c.value)), c.text) << c.value;
}

TEST(JsonWriter, CompactSortedAndEscaped) {
  EXPECT_EQ(to_json(obj({{"b", 1}, {"a", Array{true, nullptr}}})), R"({"a":[true,null],"b":1})");
  // Keys sort by their bytes, which puts upper case before "_" and "_" before lower case.
  EXPECT_EQ(to_json(obj({{"B", 1}, {"a", 2}, {"_", 3}})), R"({"B":1,"_":3,"a":2})");
  EXPECT_EQ(to_json(Value("a\"b\\\t\n\r\x01\x1f\x7f\xc3\xa9")), R"("a\"b\\\t\n\r\u0001\u001f)"
                                                                "\x7f\xc3\xa9\"");
  EXPECT_EQ(to_json(Value(std::string("\0", 1))), R"("\u0000")");
  EXPECT_EQ(to_json(obj({{"k\n", Secret{"pw"}}})), R"({"k\n":"[SECRET]"})");
  EXPECT_EQ(to_json(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(to_json(Value(Array{})), "[]");
  EXPECT_EQ(to_json(Value(Object{})), "{}");
}

TEST(JsonWriter, CutsArraysDeeperThanTheLimit) {
  Value v = Array{};
  for (int i = 0; i < 199; ++i) v = Value(Array{std::move(v)});
  // 200 levels: levels 0..128 are written, the array at depth 129 becomes null.
  EXPECT_EQ(to_json(v), std::string(129, '[') + "null" + std::string(129, ']'));
}

TEST(JsonReader, MapsValuesOntoTheValueModel) {
  const struct {
    const char* text;
    Value value;
  } cases[] = {
      {"42", Value(42)},
      {"-0", Value(0)},
      {"42.0", Value(42.0)},
      {"1e2", Value(100.0)},
      {"-9223372036854775808", Value(std::int64_t{-9223372036854775807 - 1})},
      {"9223372036854775808", Value(9223372036854775808.0)},
      {"18446744073709551615", Value(18446744073709551615.0)},
      {"1e-400", Value(0.0)},
      {" \"x\" ", Value("x")},
      {R"("\u00e9\ud83d\ude00\u0000")", Value(std::string("\xc3\xa9\xf0\x9f\x98\x80\0", 7))},
      {"[true,false,null]", Value(Array{true, false, nullptr})},
      {R"({"a":1,"a":2})", obj({{"a", 2}})},
      {R"({"o":{"l":[1,{"x":"y"}]}})", obj({{"o", obj({{"l", Array{1, obj({{"x", "y"}})}}})}})},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.text), c.value) << c.text;
  // Underflow from the negative side keeps the sign of zero.
  EXPECT_TRUE(std::signbit(read_ok("-1e-400").as_float()));
  // The masked secret spelling reads back as a plain string, not as a secret.
  EXPECT_TRUE(read_ok("\"[SECRET]\"").is_string());
  // With the option, -0 keeps its sign as a float; other integers and texts stay as they are.
  auto zeros = read_json(R"([-0,0,-10,"-0"])", {.negative_zero_as_float = true});
  ASSERT_TRUE(std::holds_alternative<Value>(zeros));
  const Array& items = std::get<Value>(zeros).as_array();
  EXPECT_TRUE(items[0].is_float() && std::signbit(items[0].as_float()));
  EXPECT_EQ(items[1], Value(0));
  EXPECT_EQ(items[2], Value(-10));
  EXPECT_EQ(items[3], Value("-0"));
}

// Messages are the reader's text followed by a 1-based line and column. For "1 2", column 3 is the
// second value, and a number that is too big points at its first character.
TEST(JsonReader, ErrorsCarryLineAndColumn) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"1 2", "The document root must not be followed by other values. at line 1 column 3"},
      {"{", "Missing a name for object member. at line 1 column 2"},
      {"", "The document is empty. at line 1 column 1"},
      {"[1,\n  x]", "Invalid value. at line 2 column 3"},
      {std::string("1\0 2", 4),
       "The document root must not be followed by other values. at line 1 column 2"},
      {"\"\xff\"", "Invalid encoding in string. at line 1 column 2"},
      {R"("\udc00")", "The surrogate pair in string is invalid. at line 1 column 9"},
      {R"({"\ud800":1})", "The surrogate pair in string is invalid. at line 1 column 3"},
      {"1e400", "Number too big to be stored in double. at line 1 column 1"},
      {"[\n -0.5e309]", "Number too big to be stored in double. at line 2 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(JsonReader, NestingLimit) {
  const auto nested = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  EXPECT_TRUE(read_ok(nested(127)).is_array());
  // 127 levels are accepted, and the 128th opening bracket is refused at its own column.
  EXPECT_EQ(read_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  // A million unclosed brackets stop at the same limit; only the start of the message is compared.
  EXPECT_EQ(read_error(std::string(1'000'000, '[')).substr(0, 24), "recursion limit exceeded");
}

// The tree includes extreme floats and a value written in exponent form, so the round trip covers
// both spellings.
TEST(JsonReader, CanonicalTextReadsBackToTheSameTree) {
  const Value tree = obj({{"s", "t\u00e9\n\"q\""},
                          {"n", Array{0, -1, 0.1, 1e300, -2.5e-300, 1e16, 5e-324}},
                          {"o", obj({{"", nullptr}, {"b", false}})}});
  const std::string text = to_json(tree);
  EXPECT_EQ(read_ok(text), tree);
  // Writing the tree read back must reproduce the text byte for byte, not just an equal tree.
  EXPECT_EQ(to_json(read_ok(text)), text);
}
