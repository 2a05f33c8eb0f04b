#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "kivo/detail/key_order.hpp"
#include "kivo/kivo.hpp"
#include "kivo/kivo_writer.hpp"
#include "kivo/parser.hpp"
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
      {obj({{"text", "l1\nl2"}}), "text |\n  l1\n  l2\n"},
      {obj({{"o", obj({{"t", "x\n  y"}})}}), "o\n  t |+\n    x\n      y\n"},
      {obj({{"list", Array{1, "two", 3.5, nullptr, true}}}),
       "list\n  - 1\n  - two\n  - 3.5\n  - null\n  - true\n"},
      {obj({{"list", Array{obj({{"name", "a"}, {"n", obj({})}, {"l", Array{1}}})}}}),
       "list\n  - n\n    l\n      - 1\n    name a\n"},
      {obj({{"f", 2.0}, {"i", std::numeric_limits<double>::infinity()}}), "f 2.0\ni(float) inf\n"},
      {obj({{"o", Object{}}, {"s", ""}, {"q", "true"}, {"c", "x # y"}}),
       "c |\n  x # y\no\nq 'true'\ns ''\n"},
      {obj({{"b", 1}, {"B", 2}, {"_", 3}, {"bb", 4}}), "B 2\n_ 3\nb 1\nbb 4\n"},
      // Keys that differ only past their eighth byte, and bytes above ASCII; given in order and
      // out of order.
      {obj({{"abcdefgh", 1}, {"abcdefgh_", 2}, {"abcdefghi", 3}, {"\xc3\xa9", 4}}),
       "abcdefgh 1\nabcdefgh_ 2\nabcdefghi 3\n\xc3\xa9 4\n"},
      {obj({{"\xc3\xa9", 4}, {"abcdefghi", 3}, {"abcdefgh", 1}, {"abcdefgh_", 2}}),
       "abcdefgh 1\nabcdefgh_ 2\nabcdefghi 3\n\xc3\xa9 4\n"},
      {Value(Object{}), ""},
  };
  for (const auto& c : cases) {
    const KivoText written = serialize(c.value);
    EXPECT_EQ(written.text, c.text) << written.text;
    EXPECT_FALSE(written.loss) << written.text;
    EXPECT_TRUE(parse_with(written.text, true).root == c.value) << written.text;
  }
  // A secret is shown redacted by design, which is not a loss to report.
  const KivoText secret = serialize(obj({{"s", Secret{"pw\nx"}}}));
  EXPECT_EQ(secret.text, "s [SECRET]\n");
  EXPECT_FALSE(secret.loss);
}

// The head of a key is its first eight bytes, big-endian and zero-padded, whatever its length
// (distinct bytes with the high bit set, so a byte out of place or sign-extended shows).
TEST(KeyOrder, HeadIsTheFirstEightBytesBigEndian) {
  for (std::size_t n = 0; n <= 12; ++n) {
    std::string key;
    for (std::size_t i = 0; i < n; ++i) key += static_cast<char>(0xf0 - i);
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      expected = (expected << 8) | (i < n ? static_cast<unsigned char>(key[i]) : 0u);
    }
    EXPECT_EQ(key_head(key), expected) << n;
  }
}

// What no text can hold is written as before and named: the first loss, by path and reason.
TEST(Serialize, NamesTheFirstValueThatReadsBackDifferently) {
  namespace why = loss_reason;
  const struct {
    Value value;
    const char* text;
    const char* path;
    std::string_view reason;
  } cases[] = {
      {obj({{"text", "l1\nl2\n"}}), "text |\n  l1\n  l2\n", "text", why::kText},
      {obj({{"t", "a\r\n\nb"}}), "t |\n  a\n  \n  b\n", "t", why::kText},
      {obj({{"list", Array{Array{1, 2}, Object{}}}}), "list\n  - [1, 2]\n", "list[0]",
       why::kNestedList},
      {obj({{"e", Array{}}, {"o", Object{}}}), "e\no\n", "e", why::kEmptyList},
      {obj({{"a b", 1}}), "a b 1\n", "a b", why::kKey},
      {obj({{"l", Array{obj({{"name", "a"}})}}}), "l\n  - name a\n", "l[0]", why::kOneEntryItem},
      {obj({{"l", Array{obj({{"a", 1}, {"o", obj({{"p", Object{}}})}}), 2}}}),
       "l\n  - a 1\n    o\n      p\n  - 2\n", "l[0].o.p", why::kEmptyBeforeItem},
      {obj({{"l", Array{obj({{"a", 1}, {"m", Array{1}}}), 2}}}),
       "l\n  - a 1\n    m\n      - 1\n  - 2\n", "l[1]", why::kAfterNestedList},
      {obj({{"l", Array{obj({{"a", Array{1}}, {"b", "x\ny"}})}}}),
       "l\n  - a [1]\n    b |\n      x\n      y\n", "l[0]", why::kNoLeadEntry},
      {obj({{"l", Array{std::nan("")}}}), "l\n  - NaN.0\n", "l[0]", why::kItemFloat},
      {Value(Array{1, 2}), "[1, 2]", "", why::kNotObject},
      {Value("top"), "top", "", why::kNotObject},
  };
  for (const auto& c : cases) {
    const KivoText written = serialize(c.value);
    EXPECT_EQ(written.text, c.text);
    ASSERT_TRUE(written.loss) << written.text;
    EXPECT_EQ(written.loss->path, c.path);
    EXPECT_EQ(written.loss->reason, c.reason) << c.path;
  }
  EXPECT_EQ(loss_message({"a.b[2]", why::kEmptyList}),
            "KIVO text cannot hold the value at 'a.b[2]' (an empty list); it reads back "
            "differently");
  EXPECT_EQ(loss_message({"", why::kNotObject}),
            "KIVO text cannot hold the whole value (not an object); it reads back differently");
}

TEST(Serialize, CutsObjectsDeeperThanTheLimit) {
  // 130 nested objects: the key at depth 128 is written, its object at depth 129 is cut. The
  // reader keeps 127 levels, so the loss shows first where its stack runs out.
  std::string expected;
  for (int d = 0; d <= 128; ++d) expected += std::string(2 * d, ' ') + "k\n";
  expected += "[kivo:max-depth]\n";
  const KivoText written = serialize(nested_objects(130));
  EXPECT_EQ(written.text, expected);
  ASSERT_TRUE(written.loss);
  EXPECT_EQ(written.loss->reason, loss_reason::kReaderDepth);
  EXPECT_EQ(std::count(written.loss->path.begin(), written.loss->path.end(), 'k'), 128);
  EXPECT_FALSE(serialize(nested_objects(125)).loss);

  const KivoText cut = serialize(Value(1), 129);
  EXPECT_EQ(cut.text, "[kivo:max-depth]\n");
  ASSERT_TRUE(cut.loss);
  EXPECT_EQ(cut.loss->reason, loss_reason::kWriterDepth);

  // Lists of objects take two levels of indentation per level of the reader: the writer's cut
  // comes first.
  Value items = obj({{"a", 1}, {"b", 2}});
  for (int i = 0; i < 70; ++i) items = obj({{"a", 1}, {"l", Array{std::move(items)}}});
  const KivoText deep = serialize(obj({{"l", Array{std::move(items)}}}));
  ASSERT_TRUE(deep.loss);
  EXPECT_EQ(deep.loss->reason, loss_reason::kWriterDepth);
}

TEST(FormatPrimitive, DeeplyNestedArraysAreCut) {
  // Each level is moved into its parent: a braced list would copy the whole chain every time.
  Value v = Array{};
  for (int i = 0; i < 5000; ++i) {
    Array parent;
    parent.push_back(std::move(v));
    v = Value(std::move(parent));
  }
  const std::string text = format_primitive(v);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_NE(text.find("[kivo:max-depth]"), std::string::npos);
}
