// document_to_json writes JSON from a tree of its own; it must give exactly the text of the value
// tree's writer, and the same limits and refusals.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

using namespace kivo;

namespace {

void expect_same_as_value_tree(const std::string& text) {
  const ParseResult expected = parse_with(text, true);
  ParseResult result;
  const std::string json = document_to_json(text, result);
  EXPECT_EQ(result.refused, expected.refused) << text;
  if (!expected.refused) {
    EXPECT_EQ(json, to_json(expected.root)) << text;
  }
  EXPECT_EQ(result.limits, expected.limits) << text;
  EXPECT_EQ(result.active, expected.active) << text;
  EXPECT_EQ(result.includes, expected.includes) << text;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

TEST(DocumentToJson, WritesWhatTheValueTreeWrites) {
  const std::vector<std::string> cases = {
      "",
      "\n\n# only a comment\n",
      "b 1\nB 2\n_ 3\na 4\n\xC3\xA9 5\naa 6\na\xC3\xA9 7\n",
      // Repeated keys: the last value wins; an object is replaced, not merged.
      "a 1\na 2",
      "a\n  x 1\na\n  y 2\n",
      "a\n  x 1\n  x\n    deep 1\n  x 3\n",
      // Lists, lists of objects, nested objects inside items, deeper items.
      "list\n  - 1\n  - two\n  - 3.5\n  - 'q'\n  - null\n",
      "servers\n  - name web\n    tls\n      on true\n  - name db\n    port 5432\n",
      "l\n  - k 1\n    k 2\n    k\n      z 1\n  - plain\n  - x(int) 7\n    y 1\n",
      "l\n  - a 1\n    b 2\n      - c 3\n        d 4\n  - e 5\n",
      "l\n  - l\n    x 1\n      - y 1\n        z 2\n",
      "items\n- x\n",
      "- a\n",
      // A list's key replaced while the list is open, and a list given again.
      "a\n  - 1\n  a 5\n  - 2\n",
      "l\n  - 1\nl\n  - 2\n  - 3\n",
      "l\n  - a\n    x 1\n  l 9\n  - b\n    y 2\n",
      // Blocks, including one replaced and one left open at the end.
      "text |\n  line one\n    line two\nnext 1\n",
      "text |+\n  line one\n    line two\n  # dropped\n\n  three\ntext |\n  again",
      "a |\n  \"quoted\" and \\ and \ttab\n  \x01\x1f end",
      // Type hints, including floats that are not finite.
      "age(int) 42\nn(int) x\nf(float) nan\ng(float) 1e400\nh(float) -inf\nb(bool) yes\n"
      "s(string) 007\nt(string) \"q\"\nu(unknown) 1.5\n",
      "a 1.0\nb 0.1\nc 123456789012345680000.0\nd -0.0\ne 0.000001\nf 1e21\ng 9223372036854775808\n"
      "h -9223372036854775808\ni 00012\nj -\nk 1.\n",
      // Unicode text and keys, quoting, comments.
      "cl\xC3\xA9 \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\n\"q\" 'x'\nroute /api//v1 # note\nr a#b\n",
      "\xEF\xBB\xBFk 1\r\nj\r\n  x 2\r\n",
      "###\na 1\n###\nb 2\n__proto__\n  x 1\nconstructor 1\n",
      // Active documents: marker lines without a value hold null.
      "!active\nport:env PORT\nhost:env HOST\n  x 1\nlist:join\n  - a\n#!mode:static\nq:env Q\n",
      "!include ./lib/common.kivo\n!use @acme/tools as t\nk 1\n",
  };
  for (const std::string& text : cases) expect_same_as_value_tree(text);
}

TEST(DocumentToJson, AtTheLimits) {
  std::string chain;
  for (int i = 1; i <= 200; ++i) {
    chain += std::string(static_cast<std::size_t>(i - 1), ' ');
    chain += 'k';
    chain += std::to_string(i) + "\n";
  }
  expect_same_as_value_tree(chain);
  // Objects in lists in objects nest two levels per line pair: the writer cuts them at its depth
  // limit, below the parser's.
  std::string lists = "l\n";
  for (std::size_t i = 0; i < 130; ++i) {
    lists += std::string(4 * i + 2, ' ') + "- k\n";
    lists += std::string(4 * i + 4, ' ') + "l\n";
  }
  expect_same_as_value_tree(lists);
  // A block over its limit, too many markers, and an object large enough to outgrow the index.
  expect_same_as_value_tree("b |\n" +
                            repeat("  " + std::string(MAX_BLOCK_BYTES / 3, 'x') + "\n", 4));
  expect_same_as_value_tree("!active\nk:" + std::string(MAX_MARKERS, ':') + " 1\n");
  std::string many;
  for (int i = 0; i < 5000; ++i) {
    many += 'k';
    many += std::to_string(i % 3000) + " " + std::to_string(i) + "\n";
  }
  expect_same_as_value_tree(many);
  expect_same_as_value_tree("a 1\n" + std::string(MAX_TEXT_BYTES, ' '));
}

// Documents built from the shapes that steer the parser (nesting by indentation, repeated keys,
// list items with and without children, blocks, comments, type hints), with a fixed seed.
TEST(DocumentToJson, GeneratedDocuments) {
  const char* steps[] = {"", "", "- ", "-  "};
  const char* keys[] = {"a", "b", "list", "_value", "x(int)", "y:upper", "#c", "n[min:1]", "B"};
  const char* values[] = {"", "", "", " 1", " 2.5", " text", " true", " |", " |+", " null", " - 3"};
  const int moves[] = {-4, -2, 0, 0, 2, 2, 4};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto pick = [&state](std::size_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % n);
  };
  for (int doc = 0; doc < 3000; ++doc) {
    std::string text = doc % 2 == 0 ? "" : "!active\n";
    int indent = 0;
    const std::size_t lines = pick(40);
    for (std::size_t i = 0; i < lines; ++i) {
      indent = std::max(0, indent + moves[pick(std::size(moves))]);
      text += std::string(static_cast<std::size_t>(indent), ' ') + steps[pick(std::size(steps))] +
              keys[pick(std::size(keys))] + values[pick(std::size(values))] + "\n";
    }
    expect_same_as_value_tree(text);
  }
}
