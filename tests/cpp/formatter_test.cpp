#include <string>

#include <gtest/gtest.h>

#include "lib.hpp"

using namespace kivo;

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
      {"#!mode: active\nk v", "k v\n"},
      {"k v\n!active", "!active\nk v\n"},
      {"!include a.kivo\nk v", "!include a.kivo\nk v\n"},
      {"list\n      - b\n      - a", "list\n  - b\n  - a\n"},
      {"text |\n    line two\n    # not a comment\n\n    - x",
       "text |\n  line two\n  # not a comment\n  - x\n"},
      {"a\n  - i\n  x 1", "a\n  x 1\n  - i\n"},
      {"a\n  x 1\n  - i\n  y 2", "a\n  x 1\n  y 2\n"},
      {"a\n    x 1\n  - i\n  # c\n  y 2", "a\n  x 1\n  y 2\n  - i\n"},
      {"port:env:default 8080 APP_PORT", "port:env:default 8080 APP_PORT\n"},
      {"b\r\n\tz 1\r\n\ty 2\r\na 0", "a 0\nb\n  y 2\n  z 1\n"},
      {"  indented 1\nk 2", "k 2\n"},
      {"- x\nk 1", "k 1\n"},
      {"b(int) 1\nb 0\na[min:1] 2\nA:env X", "a[min:1] 2\nA:env X\nb(int) 1\nb 0\n"},
      {"s1\n  x 1\ns2\n  y 2\nz 3", "s1\n  x 1\n\ns2\n  y 2\n\nz 3\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_text(c.text), c.formatted) << c.text;
}

TEST(Formatter, SortKeyIsTheLowerCasedKeyName) {
  // U+00C4 sorts with its lower case U+00E4, after ASCII; equal keys keep their order.
  EXPECT_EQ(format_text("\xc3\x84x 1\nb 2\n\xc3\xa4y 3\nB 4\nb 5"),
            "b 2\nB 4\nb 5\n\xc3\x84x 1\n\xc3\xa4y 3\n");
  // Full lower-casing: U+0130 becomes "i" + U+0307 (after "iz"); a word-final capital sigma
  // becomes the final sigma, so "ΑΣ" and "ας" are equal keys and keep their order.
  EXPECT_EQ(format_text("\xc4\xb0x 1\niz 2"), "iz 2\n\xc4\xb0x 1\n");
  EXPECT_EQ(format_text("\xce\x91\xce\xa3 1\n\xce\xb1\xcf\x82 2"),
            "\xce\x91\xce\xa3 1\n\xce\xb1\xcf\x82 2\n");
  // Key names end at Unicode white space too.
  EXPECT_EQ(format_text("b\xe3\x80\x80"
                        "a 1\nab 2"),
            "ab 2\nb\xe3\x80\x80"
            "a 1\n");
  // Stable at every level size, so formatting twice changes nothing.
  std::string many;
  for (int i = 0; i < 30; ++i) many += (i % 2 ? "K " : "k ") + std::to_string(i) + "\n";
  EXPECT_EQ(format_text(many), many);
}

TEST(Formatter, TerminatesOnDeepAndHostileInput) {
  std::string deep;
  for (int i = 0; i < 400; ++i) deep += std::string(i, ' ') + "k" + std::to_string(i) + "\n";
  const std::string out = format_text(deep);
  // Levels 0..128 are kept, deeper lines are dropped.
  EXPECT_NE(out.find(std::string(256, ' ') + "k128\n"), std::string::npos);
  EXPECT_EQ(out.find("k129"), std::string::npos);
  EXPECT_EQ(format_text(out), out);

  std::string saw;
  for (int i = 0; i < 20000; ++i) saw += std::string(i % 300, ' ') + "x\n";
  EXPECT_EQ(format_text(saw).back(), '\n');
  EXPECT_EQ(format_text(std::string(100, '\0')), std::string(100, '\0') + "\n");
}
