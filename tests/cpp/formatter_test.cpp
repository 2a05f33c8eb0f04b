#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "kivo/document_equivalence.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

using namespace kivo;

namespace {

std::string formatted(std::string_view text) {
  auto out = kivo::format_text(text);
  if (auto* error = std::get_if<FormatError>(&out)) return "error: " + error->message;
  return std::get<std::string>(out);
}

}  // namespace

TEST(Formatter, CanonicalLayout) {
  const struct {
    const char* text;
    const char* formatted;
  } cases[] = {
      {"", "\n"},
      {"\n  \n# only a comment\n", "\n"},
      {"b 2\na 1", "a 1\nb 2\n"},
      {"Zeta 1\nalpha 2", "alpha 2\nZeta 1\n"},
      {"!active\n# note\nserver\n    port 80\n    host x",
       "!active\n\nserver\n  host x\n  port 80\n"},
      {"// top\n!tool\n\n#!mode:active\n  !llm\nk v", "!tool\n#!mode:active\n!llm\n\nk v\n"},
      {"#!mode: active\nk v", "#!mode: active\n\nk v\n"},
      {"k v\n!active", "k v\n!active\n"},
      {"!include a.kivo\nk v", "!include a.kivo\nk v\n"},
      {"list\n      - b\n      - a", "list\n  - b\n  - a\n"},
      {"text |\n    line two\n    # not a comment\n\n    - x",
       "text |\n  line two\n  # not a comment\n  - x\n"},
      // Items stay where they are, with the lines below them; keys sort between them.
      {"a\n  - i\n  x 1", "a\n  - i\n  x 1\n"},
      {"a\n  x 1\n  - i\n  y 2", "a\n  x 1\n  - i\n  y 2\n"},
      {"a\n    x 1\n  - i\n  # c\n  y 2", "a\n  x 1\n  - i\n  y 2\n"},
      {"workers\n    - name email\n      queue mail\n    - name billing\n      queue payments",
       "workers\n  - name email\n    queue mail\n  - name billing\n    queue payments\n"},
      {"l\n  - k 1\n    z 1\n    b\n      y 2\n      x 3",
       "l\n  - k 1\n    b\n      x 3\n      y 2\n    z 1\n"},
      // A bare key before an item is a list; it keeps its place before the item.
      {"p\n  z\n  y\n  b\n  - i", "p\n  y\n  z\n  b\n  - i\n"},
      // "|+" blocks keep their relative indentation; comments do not end a block.
      {"t |+\n    x\n      y\n     z\n# c\n    w\nb 1", "b 1\nt |+\n  x\n    y\n   z\n  w\n"},
      {"t |\n  x\n# c\n  y", "t |\n  x\n  y\n"},
      // "###" sections are comments, but for the directives in them.
      {"b 1\n###\nz 2\n###\na 3", "a 3\nb 1\n"},
      {"c:env X\n###\nz 1\n!active\n###\nb:env Y", "c:env X\n!active\nb:env Y\n"},
      // Flag directives in the body govern the keys after them and stay in place.
      {"z:env X\n!active\nb:env Y\na 1", "z:env X\n!active\na 1\nb:env Y\n"},
      {"port:env:default 8080 APP_PORT", "port:env:default 8080 APP_PORT\n"},
      {"b\r\n\tz 1\r\n\ty 2\r\na 0", "a 0\nb\n  y 2\n  z 1\n"},
      {"  indented 1\nk 2", "indented 1\nk 2\n"},
      {"- x\nk 1", "- x\nk 1\n"},
      {"b(int) 1\nb 0\na[min:1] 2\nA:env X", "a[min:1] 2\nA:env X\nb(int) 1\nb 0\n"},
      {"s1\n  x 1\ns2\n  y 2\nz 3", "s1\n  x 1\n\ns2\n  y 2\n\nz 3\n"},
      // Only blank lines, trailing blanks and comments change: no line the parser reads moves.
      {"# c\ns1\n  x 1 \n  // c\ns2\n  - 1\nz 3", "s1\n  x 1\n\ns2\n  - 1\n\nz 3\n"},
      // Random type hints draw anew on every parse; they still sort.
      {"t(random)'", "t(random)'\n"},
      {"b(random:float) x\na(random) y", "a(random) y\nb(random:float) x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatted(c.text), c.formatted) << c.text;
}

TEST(Formatter, SortKeyIsTheLowerCasedKeyName) {
  // U+00C4 sorts with its lower case U+00E4, after ASCII; equal keys keep their order.
  EXPECT_EQ(formatted("\xc3\x84x 1\nb 2\n\xc3\xa4y 3\nB 4\nb 5"),
            "b 2\nB 4\nb 5\n\xc3\x84x 1\n\xc3\xa4y 3\n");
  // Full lower-casing: U+0130 becomes "i" + U+0307 (after "iz"); a word-final capital sigma
  // becomes the final sigma, so "ΑΣ" and "ας" are equal keys and keep their order.
  EXPECT_EQ(formatted("\xc4\xb0x 1\niz 2"), "iz 2\n\xc4\xb0x 1\n");
  EXPECT_EQ(formatted("\xce\x91\xce\xa3 1\n\xce\xb1\xcf\x82 2"),
            "\xce\x91\xce\xa3 1\n\xce\xb1\xcf\x82 2\n");
  // Key names end at Unicode white space too.
  EXPECT_EQ(formatted("b\xe3\x80\x80"
                      "a 1\nab 2"),
            "ab 2\nb\xe3\x80\x80"
            "a 1\n");
  // Stable at every level size, so formatting twice changes nothing.
  std::string many;
  for (int i = 0; i < 30; ++i) many += (i % 2 ? "K " : "k ") + std::to_string(i) + "\n";
  EXPECT_EQ(formatted(many), many);
}

// Texts whose layout would change their meaning are returned as they are.
TEST(Formatter, KeepsTextTheLayoutWouldChange) {
  const char* kept[] = {
      "a\n# the look-ahead of an empty key sees this comment\n  - x\n",
      "k\n  - i\n    # no children: the comment comes first\n      x 1\n",
      "p\n  z\n  a 1\n- x\n",
  };
  for (const char* text : kept) EXPECT_EQ(formatted(text), text);
  EXPECT_EQ(formatted("a\n# c\n  - x  \n\n \t\n"), "a\n# c\n  - x\n");

  // Past the parser's nesting limit the layout cannot follow it: the text stays.
  std::string deep;
  for (int i = 0; i < 400; ++i) deep += std::string(i, ' ') + "k" + std::to_string(i) + "\n";
  EXPECT_EQ(formatted(deep), deep);
}

TEST(Formatter, RefusesWhatTheParserRefusesAndIgnoresAByteOrderMark) {
  EXPECT_EQ(formatted("\xEF\xBB\xBF!active\nb 1\na:env X"), "!active\n\na:env X\nb 1\n");
  // A key that begins with U+FEFF after the mark keeps both.
  const std::string bom_key =
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "k 1\n";
  EXPECT_EQ(formatted(bom_key), bom_key);
  EXPECT_EQ(formatted("b 2\n" + bom_key.substr(3)), "b 2\n" + bom_key.substr(3));
  EXPECT_EQ(formatted(std::string(MAX_TEXT_BYTES + 1, ' ')),
            "error: input exceeds 16777216 bytes (got 16777217 bytes)");
  EXPECT_EQ(formatted(std::string(MAX_LINES + 1, '\n') + "a"),
            "error: input exceeds 2000000 lines");
}

TEST(Formatter, TerminatesOnHostileInput) {
  std::string saw;
  for (int i = 0; i < 20000; ++i) saw += std::string(i % 300, ' ') + "x\n";
  EXPECT_EQ(formatted(saw).back(), '\n');
  EXPECT_EQ(formatted(std::string(100, '\0')), std::string(100, '\0') + "\n");
}
