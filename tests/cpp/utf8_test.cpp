#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "utf8.hpp"

using kivo::find_utf8_fault;

TEST(Utf8, FaultsSayWhereAndHowLong) {
  struct Case {
    std::string text;
    std::optional<std::size_t> at;      // none: well-formed
    std::optional<std::size_t> length;  // none: cut short by the end
  };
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
    ASSERT_EQ(fault.has_value(), c.at.has_value()) << c.text;
    if (!fault) continue;
    EXPECT_EQ(fault->valid_up_to, *c.at) << c.text;
    EXPECT_EQ(fault->length, c.length) << c.text;
  }
}

TEST(Utf8, LossyReplacesEachBadByte) {
  EXPECT_EQ(kivo::utf8_lossy("a\xFF"
                             "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(kivo::utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}
