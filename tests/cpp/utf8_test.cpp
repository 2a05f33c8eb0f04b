/*
 * Checks the UTF-8 helpers against hand-worked byte strings. It covers finding the first bad
 * sequence with its offset and length, lossy repair, decoding and encoding round trips, and the
 * indentation, trimming and prefix helpers that understand Unicode space characters.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kivo/utf8.hpp"

using namespace kivo;

TEST(Utf8, FaultsSayWhereAndHowLong) {
  struct Case {
    std::string text;
    std::optional<std::size_t> at;      // none: well-formed
    std::optional<std::size_t> length;  // none: cut short by the end
  };
  // valid_up_to is the byte offset where the first bad sequence starts, and length is how many
  // bytes belong to it. For example, "\xE2\x82x" reports offset 0 and length 2, because the third
  // byte breaks the sequence that the first two began.
  const Case cases[] = {
      {"plain ascii text, longer than eight bytes", std::nullopt, std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt, std::nullopt},
      {"ab\xC0\xAF", 2, 1},           // overlong lead byte
      {"\xE0\x80\x80", 0, 1},         // overlong three-byte form
      {"x\xED\xA0\x80", 1, 1},        // surrogate
      {"\xF4\x90\x80\x80", 0, 1},     // past U+10FFFF
      {"\xE2\x82", 0, std::nullopt},  // cut short
      {"\xE2\x82x", 0, 2},            // bad third byte
      {"\xF0\x9F\x98x", 0, 3},
      {"12345678\xFF", 8, 1},  // after the ASCII fast path
  };
  for (const auto& c : cases) {
    const auto fault = find_utf8_fault(c.text);
    // Presence is compared first, so a fault is never checked against an empty c.at below.
    ASSERT_EQ(fault.has_value(), c.at.has_value()) << c.text;
    if (!fault) continue;
    EXPECT_EQ(fault->valid_up_to, *c.at) << c.text;
    EXPECT_EQ(fault->length, c.length) << c.text;
  }
}

TEST(Utf8, LossyReplacesEachBadByte) {
  // Each bad byte gets its own three-byte replacement, so the cut-short pair at the end yields two
  // replacements, not one.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Utf8, DecodesAndEncodesEveryLength) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string again;
  std::size_t characters = 0;
  // characters counts decoded code points so the total can be checked against utf8_char_count. A
  // zero length would never advance i, hence the ASSERT inside the loop.
  for (std::size_t i = 0; i < text.size(); ++characters) {
    const DecodedChar c = decode_utf8(text, i);
    ASSERT_NE(c.length, 0u) << i;
    append_utf8(again, c.code);
    i += c.length;
  }
  EXPECT_EQ(again, text);
  EXPECT_EQ(characters, utf8_char_count(text));
  EXPECT_EQ(decode_utf8(text, 1).code, 0xE9u);
  EXPECT_EQ(decode_utf8(text, 6).code, 0x1F600u);
  for (std::string_view bad : {"\xFF", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\x80"}) {
    EXPECT_EQ(decode_utf8(bad, 0).length, 0u) << bad;
  }
  EXPECT_EQ(decode_utf8("a", 1).length, 0u);  // the end of the text
}

TEST(Text, UnicodeSpaceHelpers) {
  // indentation counts bytes, not characters: 7 is a tab, a space, then a three-byte and a
  // two-byte space character.
  EXPECT_EQ(indentation("\t \xE3\x80\x80\xC2\x85x"), 7u);
  EXPECT_EQ(indentation("\xE2\x80\x8B"
                        "x"),
            0u);  // zero-width space is not white space
  EXPECT_EQ(trim("\xE2\x80\xA8 a b\xE2\x81\x9F\r"), "a b");
  // A sequence cut short is left in place rather than trimmed or dropped.
  EXPECT_EQ(trim("\xE2\x80"), "\xE2\x80");
  EXPECT_EQ(unicode_space_at("\xE1\x9A\x80", 0), 3u);
  // unicode_space_at returns the byte length of the space at the offset, or 0 when the sequence
  // there is cut short.
  EXPECT_EQ(unicode_space_at("\xE1\x9A", 0), 0u);
  // utf8_prefix cuts at a byte count but never inside a character: 3 bytes would split the
  // three-byte character, so only "a" is kept.
  EXPECT_EQ(utf8_prefix("a\xE2\x82\xAC", 3), "a");
  EXPECT_EQ(utf8_prefix("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
  EXPECT_EQ(utf8_prefix("ab", 1), "a");
}
