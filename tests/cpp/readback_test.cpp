/*
 * Checks two rules against the parser itself. text_form must pick a way of writing a string after
 * a key (plain, quoted, a "|" block or a "|+" block) that parses back to the same string, or None
 * when no form does. writable_key must accept exactly the keys that read back as themselves.
 * read_back writes the chosen form into a one-key document and parses it. The _of variants must
 * agree with the rule functions on every case.
 */
#include <string>

#include <gtest/gtest.h>

#include "kivo/detail/readback.hpp"
#include "kivo/parser.hpp"

using namespace kivo;

namespace {

// The value a writer's line "k <text>" (or block) gives back.
std::string read_back(const std::string& text, TextForm form) {
  std::string doc = "k";
  if (form == TextForm::Plain) doc += " " + text;
  if (form == TextForm::Quoted) doc += " '" + text + "'";
  if (form == TextForm::Block || form == TextForm::KeepBlock) {
    doc += form == TextForm::Block ? " |\n" : " |+\n";
    std::size_t start = 0;
    // Each newline-ended piece becomes a block line indented two spaces, and the text after the
    // last newline becomes the final line.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      doc += "  " + text.substr(start, nl - start) + "\n";
    }
    doc += "  " + text.substr(start) + "\n";
  }
  const Value root = parse_with(doc, true).root;
  const Value* v = root.as_object().find("k") != root.as_object().end()
                       ? &root.as_object().find("k")->second
                       : nullptr;
  // A missing key or a non-string value gives "<not text>", which matches no case text.
  return v != nullptr && v->is_string() ? v->as_string() : "<not text>";
}

}  // namespace

TEST(Readback, TextFormIsTheFormThatReadsBack) {
  const struct {
    const char* text;
    TextForm form;
  } cases[] = {
      {"hello", TextForm::Plain},
      {"hi there", TextForm::Plain},
      {"10.0.1.7", TextForm::Plain},
      {"/api/v1", TextForm::Plain},
      {"a#b", TextForm::Plain},
      {"'", TextForm::Plain},
      {"'a\"", TextForm::Plain},
      {"truex", TextForm::Plain},
      {"", TextForm::Quoted},
      {"true", TextForm::Quoted},
      {"null", TextForm::Quoted},
      {"42", TextForm::Quoted},
      {"-0.5", TextForm::Quoted},
      {"'x'", TextForm::Quoted},
      {"\"x\"", TextForm::Quoted},
      {" lead", TextForm::Quoted},
      {"trail\t", TextForm::Quoted},
      {"nbsp\xC2\xA0", TextForm::Quoted},
      {"|", TextForm::Quoted},
      {"|+", TextForm::Quoted},
      {"#x", TextForm::Quoted},
      {"//x", TextForm::Quoted},
      {"it's 'both\" kinds", TextForm::Plain},
      {"x # y", TextForm::Block},
      {"a //b", TextForm::Block},
      {"l1\nl2", TextForm::Block},
      {"- item\n[x]: y", TextForm::Block},
      {"l1\n  l2", TextForm::KeepBlock},
      {"l1\n\tl2 # c", TextForm::KeepBlock},
      {" x # y", TextForm::None},
      {"l1\n", TextForm::None},
      {"l1\n\nl2", TextForm::None},
      {" l1\nl2", TextForm::None},
      {"l1 \nl2", TextForm::None},
      {"l1\r\nl2", TextForm::None},
      {"l1\n# c", TextForm::None},
      {"l1\n//c", TextForm::None},
      {"l1\n###", TextForm::None},
      {"l1\n!active", TextForm::None},
      {"l1\n!use @a/b", TextForm::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_form(c.text), c.form) << c.text;
    EXPECT_EQ(text_form_of(c.text), c.form) << c.text;  // the fast path agrees with the rules
    if (c.form != TextForm::None) {
      // Only forms other than None are round-tripped, since None promises no readable form.
      EXPECT_EQ(read_back(c.text, c.form), c.text);
    }
  }
  // A block holds at most what the parser collects.
  const std::string line(70, 'x');
  std::string big;
  while (big.size() <= MAX_BLOCK_BYTES) big += line + "\n";
  big += line;
  EXPECT_EQ(text_form(big), TextForm::None);
}

TEST(Readback, WritableKeysReadBackAsThemselves) {
  const struct {
    const char* key;
    bool writable;
  } cases[] = {
      {"name", true},
      {"_value", true},
      {"a.b", true},
      {"a#b", true},
      {"a//b", true},
      {"x-y", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"a\xC2\xA0"
       "b",
       true},
      {"!other", true},
      {"", false},
      {"a b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a(b", false},
      {"a:b", false},
      {"a[b", false},
      {"#a", false},
      {"-a", false},
      {"/a", false},
      {"]a", true},
      {"\xC2\xA0"
       "a",
       false},
      {"a\r", false},
      {"__proto__", false},
      {"prototype", false},
      {"constructor", false},
      {"!active", false},
      {"!include", false},
      {"!use", false},
      {"\xEF\xBB\xBF"
       "a",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writable_key(c.key), c.writable) << c.key;
    EXPECT_EQ(writable_key_of(c.key), c.writable) << c.key;
  }
}
