#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lib.hpp"
#include "value_builders.hpp"

using namespace kivo;

namespace {

using kivo::test_support::obj;

Value nested_objects(int levels) {
  Value v = obj({{"leaf", 1}});
  for (int i = 0; i < levels; ++i) v = obj({{"k", std::move(v)}});
  return v;
}

}  // namespace

TEST(FormatPrimitive, RendersEveryKind) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Value value;
    std::string text;
  } cases[] = {
      {Value("a\nb"), "a\nb"},
      {Value(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {Value(3.0), "3.0"},
      {Value(-0.0), "-0.0"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1000000000000000000000.0"},
      {Value(1e-7), "0.0000001"},
      {Value(-1.5e-3), "-0.0015"},
      {Value(123456.789), "123456.789"},
      {Value(5e-324), "0." + std::string(323, '0') + "5"},
      {Value(std::nan("")), "NaN.0"},
      {Value(inf), "inf.0"},
      {Value(-inf), "-inf.0"},
      {Value(true), "true"},
      {Value(), "null"},
      {Value(Array{1, "x", Array{}, Array{2.5, nullptr}}), "[1, x, [], [2.5, null]]"},
      {obj({{"a", 1}}), "[Object]"},
      {Value(Secret{"pw"}), "[SECRET]"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_primitive(c.value), c.text);
  EXPECT_EQ(format_primitive(Value(1e100)), "1" + std::string(100, '0') + ".0");
  EXPECT_EQ(format_primitive(Value(1.7976931348623157e308)),
            "17976931348623157" + std::string(292, '0') + ".0");
}

TEST(Serialize, WritesObjectsWithSortedKeys) {
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {obj({{"b", 1}, {"a", "x"}}), "a x\nb 1\n"},
      {obj({{"server", obj({{"port", 8080}, {"host", "h"}})}}), "server\n  host h\n  port 8080\n"},
      {obj({{"text", "l1\nl2\n"}}), "text |\n  l1\n  l2\n"},
      {obj({{"t", "a\r\n\nb"}}), "t |\n  a\n  \n  b\n"},
      {obj({{"o", obj({{"t", "x\n"}})}}), "o\n  t |\n    x\n"},
      {obj({{"list", Array{1, "two", 3.5, nullptr, true}}}),
       "list\n  - 1\n  - two\n  - 3.5\n  - null\n  - true\n"},
      {obj({{"list", Array{Array{1, 2}, Object{}}}}), "list\n  - [1, 2]\n"},
      {obj({{"list", Array{obj({{"name", "a"}, {"n", obj({})}, {"l", Array{1}}})}}}),
       "list\n  - name a\n    n [Object]\n    l [1]\n"},
      {obj({{"f", 2.0}}), "f 2.0\n"},
      {obj({{"e", Array{}}, {"o", Object{}}, {"s", ""}}), "e\no\ns \n"},
      {obj({{"s", Secret{"pw\nx"}}}), "s [SECRET]\n"},
      {obj({{"b", 1}, {"B", 2}, {"_", 3}, {"bb", 4}}), "B 2\n_ 3\nb 1\nbb 4\n"},
      {Value(Array{1, 2}), "[1, 2]"},
      {Value("top"), "top"},
      {Value(Object{}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize(c.value), c.text) << serialize(c.value);
}

TEST(Serialize, CutsObjectsDeeperThanTheLimit) {
  // 130 nested objects: the key at depth 128 is written, its object at depth 129 is cut.
  std::string expected;
  for (int d = 0; d <= 128; ++d) expected += std::string(2 * d, ' ') + "k\n";
  expected += "[kivo:max-depth]\n";
  EXPECT_EQ(serialize(nested_objects(130)), expected);
  EXPECT_EQ(serialize(Value(1), 129), "[kivo:max-depth]\n");
}

TEST(FormatPrimitive, DeeplyNestedArraysAreCut) {
  Value v = Array{};
  for (int i = 0; i < 5000; ++i) v = Value(Array{std::move(v)});
  const std::string text = format_primitive(v);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_NE(text.find("[kivo:max-depth]"), std::string::npos);
}
