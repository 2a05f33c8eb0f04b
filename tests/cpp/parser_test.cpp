/*
 * Tests for the parser and its helpers. dump renders a Value tree as one line of compact text,
 * with object keys in sorted order, so each expected tree can be written as a single string
 * literal. parsed runs parse_with with directives on unless told otherwise and dumps the root.
 * Table tests pair an input with its expected dump, and the other tests inspect ParseResult fields
 * such as directives, metadata, limit hits and refusals, or call the line, byte and comment
 * helpers directly.
 */
#include <charconv>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kivo/detail/short_bytes.hpp"
#include "kivo/parser.hpp"
#include "parser/key_line.hpp"

using namespace kivo;

namespace {

// Compact JSON-like text with sorted keys, so that expectations read as one line.
void dump(std::string& out, const Value& v) {
  switch (v.tag()) {
    case Tag::String:
    // Secrets print their text exactly as strings do, so expectations cannot tell the two tags
    // apart.
    case Tag::Secret: {
      out += '"';
      // Only newline, double quote and backslash are escaped. Other bytes, including invalid
      // UTF-8, are copied raw, which is why several expectations below contain raw bytes.
      for (char c : v.is_string() ? v.as_string() : v.as_secret().text) {
        if (c == '\n') {
          out += "\\n";
        } else {
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
      }
      out += '"';
      break;
    }
    case Tag::Int:
      out += std::to_string(v.as_int());
      break;
    case Tag::Float: {
      char buf[32];
      // to_chars writes the shortest form, so 1.0 becomes "1".
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_float()).ptr);
      // Only the last few bytes of out are searched for a point or exponent. When neither is
      // found, ".0" is added so a float does not read like an int: ratio(float)1 dumps as 1.0, and
      // the nan case below as nan.0.
      if (out.find_first_of(".e", out.size() - (out.size() > 8 ? 8 : out.size())) ==
          std::string::npos)
        out += ".0";
      break;
    }
    case Tag::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Tag::Null:
      out += "null";
      break;
    case Tag::Array: {
      out += '[';
      for (const Value& item : v.as_array()) {
        // A comma goes before every item except the first, which is recognised by the bracket just
        // written.
        if (out.back() != '[') out += ',';
        dump(out, item);
      }
      out += ']';
      break;
    }
    case Tag::Object: {
      out += '{';
      // Keys are written unquoted and unescaped, in the order sorted_entries gives. The
      // expectations list keys alphabetically whatever their input order.
      for (const auto* entry : sorted_entries(v.as_object())) {
        if (out.back() != '{') out += ',';
        out += entry->first;
        out += ':';
        dump(out, entry->second);
      }
      out += '}';
      break;
    }
  }
}

std::string dump(const Value& v) {
  std::string out;
  dump(out, v);
  return out;
}

// directives is passed as parse_with's second argument. With it off, directive lines are not
// recorded, as Parser.Directives shows.
std::string parsed(std::string_view text, bool directives = true) {
  return dump(parse_with(text, directives).root);
}

struct DocCase {
  const char* text;
  const char* expected;
};

}  // namespace

TEST(Parser, BuildsTrees) {
  // Among these cases: indentation nests keys, a key with no value is an empty object, and a
  // repeated key replaces the whole earlier value. Type hints cast, so flag(bool) yes becomes
  // false. A comment needs a space before its # or //. __proto__, prototype and constructor are
  // dropped, with __proto__'s children moving up a level. A directive with nothing after it
  // becomes an ordinary key.
  const DocCase cases[] = {
      {"", "{}"},
      {"a\n  b 1\n  c\n    d true", "{a:{b:1,c:{d:true}}}"},
      {"a 1\na 2", "{a:2}"},
      {"a\n  x 1\na\n  y 2", "{a:{y:2}}"},
      // A replaced object takes the objects inside it along; a later object of the same name
      // must not be modelled on one of them.
      {"a\n  b\n    x 1\n    y 2\na\n  c 1\nb\n  z 1", "{a:{c:1},b:{z:1}}"},
      {"a\r\nb 1\r\n", "{a:{},b:1}"},
      {"name    Alice Smith  // who", "{name:\"Alice Smith\"}"},
      {"route /api//v1 # note", "{route:\"/api//v1\"}"},
      {"age(int) 42\nratio(float)1\nflag(bool) yes", "{age:42,flag:false,ratio:1.0}"},
      {"age(int 42", "{age:\"int 42\"}"},
      {"port(int)[min:1]:env:default 8080", "{port:8080}"},
      {"x[min: 1 5", "{x:{}}"},
      {"__proto__\n  x 1\nprototype 2\nconstructor 3", "{x:1}"},
      {"!word 1\n!include", "{!include:{},!word:1}"},
      {"  a 1\nb 2\n    c 3", "{a:1,b:2,c:3}"},
      // Unicode white space indents by its byte length: U+3000 is three bytes.
      {"a\n\xE3\x80\x80"
       "b 1\n   c 2\n    d 3",
       "{a:{b:1,c:2,d:3}}"},
      // Only spaces and tabs separate a key from its value; trailing Unicode blanks are cut.
      {"a\n\xC2\xA0"
       "b \xE2\x80\x83x\xE2\x80\x83",
       "{a:{b:\"\xE2\x80\x83x\"}}"},
      // Comments, block comments, and what survives them.
      {"# c\n// c\na//b 1\nc#d 2\ne 'a #b'", "{a//b:1,c#d:2,e:\"'a\"}"},
      {"###\na 1\n###\nb 2", "{b:2}"},
      {"a 1\n###\nb 2", "{a:1}"},
      // Lines that are not key lines are skipped.
      {"- a\n(x) y\n:x\n[x]\nk 1", "{k:1}"},
  };
  // The input text is printed with each mismatch, since the expected strings alone do not identify
  // the case.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << "text: " << c.text;
}

TEST(Parser, ReadsLists) {
  // A key followed by more indented "- " lines becomes an array. An item with child lines becomes
  // an object, and a scalar item with children stores its scalar under _value. A comment before
  // the first item makes the key an object instead, and an item at the key's own indent leaves an
  // empty array.
  const DocCase cases[] = {
      {"list\n  - 1\n  - two\n  - 3.5", "{list:[1,\"two\",3.5]}"},
      {"items\n- x", "{items:[]}"},
      {"list\n  # note\n  - 1", "{list:{}}"},
      {"list\n\n  - 'quoted' # c\nnext 1", "{list:[\"quoted\"],next:1}"},
      {"servers\n  - name web\n    port 80\n  - name db\n    port 5432",
       "{servers:[{name:\"web\",port:80},{name:\"db\",port:5432}]}"},
      {"servers\n  - name web\n    tls\n      on true\n  - name db\n    port 5432",
       "{servers:[{name:\"web\",tls:{on:true}},{name:\"db\",port:5432}]}"},
      {"l\n  - -5\n    x 1\n  - n(int) 7\n    y 2\n  - k\n    z 3",
       "{l:[{_value:-5,x:1},{n:7,y:2},{k:{},z:3}]}"},
      // Item key lines take no markers, guard or metadata.
      {"l\n  - __proto__:env 1\n    a 2", "{l:[{__proto__:1,a:2}]}"},
      // A less indented "- " line neither closes the list nor is read.
      {"a\n  - 1\n- 2\n  - 3", "{a:[1,3]}"},
      // Items indented deeper than an earlier item with children sit on that item's entry, where
      // the list's key is not found: their children are dropped.
      {"l\n  - a 1\n    b 2\n    - c 3\n      d 4\nz 5", "{l:[{a:1,b:2},{c:3}],z:5}"},
      // Replacing the list with an object drops later items.
      {"a\n  - 1\n  a\n    x 1\n  - 2", "{a:{x:1}}"},
      {"- a\nk 1", "{k:1}"},
      {"w:random\n  - 1\n  - 2\nj:join ,\nu:unique", "{j:\",\",u:[],w:[1,2]}"},
      {"list\n  - 1\nafter\n  - 2", "{after:[2],list:[1]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << "text: " << c.text;
}

TEST(Parser, ReadsBlocks) {
  // "|" strips each line's own indentation. "|+" keeps indentation relative to the first line and
  // trims trailing blanks: with a first line indented 4 spaces, a line indented 2 loses all of its
  // indent and a line indented 6 keeps 2 spaces. Blank, comment and directive lines are dropped,
  // while list and key lines stay as text.
  const DocCase cases[] = {
      {"text |\n  line one\n    line two\nnext 1", "{next:1,text:\"line one\\nline two\"}"},
      {"text |+\n  line one\n    line two\nnext 1", "{next:1,text:\"line one\\n  line two\"}"},
      {"text |+\n    deep\n  shallow  \n      deeper", "{text:\"deep\\nshallow\\n  deeper\"}"},
      {"text |\n  a\n\n  # x\n  // y\n  b", "{text:\"a\\nb\"}"},
      {"text |\n  a\n  !active\n  b", "{text:\"a\\nb\"}"},
      {"text |\n  - a\n  k v", "{text:\"- a\\nk v\"}"},
      {"text |\n", "{text:\"\"}"},
      {"o\n  t |\n    x\n  u 1", "{o:{t:\"x\",u:1}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << "text: " << c.text;
  // With directives off, !active is no longer a directive and stays in the block as text.
  EXPECT_EQ(parsed("text |\n  a\n  !active\n  b", false), "{text:\"a\\n!active\\nb\"}");
}

TEST(Parser, BlockTextStopsAtOneMebibyteOnACharacterBoundary) {
  std::string text = "b |\n";
  const std::string line = "  " + std::string(1000, 'x') + "\xC3\xA9\n";  // 1002 text bytes
  while (text.size() < 2 * MAX_BLOCK_BYTES) text += line;
  const Value root = parse_with(text, true).root;
  const std::string& block = root.as_object().at("b").as_string();
  EXPECT_LE(block.size(), MAX_BLOCK_BYTES);
  // The block may stop one byte short of MAX_BLOCK_BYTES when keeping the last byte would split é,
  // hence the one-byte range.
  EXPECT_GE(block.size(), MAX_BLOCK_BYTES - 1);
  // Never ends inside the two-byte character.
  EXPECT_NE(static_cast<unsigned char>(block.back()), 0xC3);
}

TEST(Parser, Directives) {
  const ParseResult r = parse_with(
      "!lock\n!tool\n  !schema\n!llm\n"
      "!include ./lib/common.kivo\n!include x.KIVO base\n!include x.kivo my base\n"
      "!include a\\b\\c.kivo.kivo\n!include u.kivo\xE3\x80\x80wide alias\n"
      "!use @acme/tools as t\n!use @acme/tools\n!use tools\n!use @solo\nk 1",
      true);
  // Bare flag directives are set even when indented, as !schema is under !tool.
  EXPECT_TRUE(r.lock && r.tool && r.schema && r.llm);
  EXPECT_FALSE(r.active);
  const std::vector<IncludeDirective> includes = {{"./lib/common.kivo", "common"},
                                                  {"x.KIVO", "base"},
                                                  {"x.kivo", "my base"},
                                                  {"a\\b\\c.kivo.kivo", "c.kivo"},
                                                  {"u.kivo", "wide alias"}};
  EXPECT_EQ(r.includes, includes);
  // "as t" sets the alias; otherwise the alias is the part after the slash, or the whole name for
  // @solo. "!use tools", which has no @, adds no entry.
  const std::vector<UseDirective> uses = {
      {"@acme/tools", "t"}, {"@acme/tools", "tools"}, {"@solo", "@solo"}};
  EXPECT_EQ(r.uses, uses);
  EXPECT_EQ(dump(r.root), "{k:1}");

  // The comment form sets the mode. A space after the colon is allowed, a later static comment
  // turns the mode off again, and extra text after the mode disables the match.
  EXPECT_TRUE(parse_with("#!mode: active", true).active);
  EXPECT_FALSE(parse_with("!active\n#!mode:static", true).active);
  EXPECT_FALSE(parse_with("#!mode:active:x", true).active);
  // Directives count inside block comments and blocks.
  EXPECT_TRUE(parse_with("###\n!active\n###", true).active);

  // With directives off, directive lines set no flags, add no includes and do not become keys.
  const ParseResult off = parse_with("!active\n!include x\na 1\n  !b 2", false);
  EXPECT_FALSE(off.active);
  EXPECT_TRUE(off.includes.empty());
  EXPECT_EQ(dump(off.root), "{a:1}");
}

TEST(Parser, IncludesStopAt4096) {
  std::string text;
  // The loop writes MAX_INCLUDES + 1 lines, f0 to f4096. Only the first MAX_INCLUDES are kept, so
  // the last one kept is f4095.
  for (std::size_t i = 0; i <= MAX_INCLUDES; ++i) text += "!include f" + std::to_string(i) + "\n";
  const ParseResult r = parse_with(text, true);
  ASSERT_EQ(r.includes.size(), MAX_INCLUDES);
  EXPECT_EQ(r.includes.back().path, "f4095");
}

TEST(Parser, RecordsMetadataOnlyWhileActive) {
  const ParseResult r = parse_with(
      "before:env X\n!active\nplain 1\nport(int)[min:1]:env:default 8080\n"
      "db\n  host:env:default localhost\n  pool\n    size[max: 5] 3\n"
      "list\n  - a\n    inner:env X\n"
      "pick:random 70 20 10\nchild:inherit  base  \n#!mode: static\nafter:env Y",
      true);
  // Metadata is filed by the dotted path of the enclosing object ("" for the top, then db, db.pool
  // and list) and then by key. The lines before !active and after "#!mode: static" add nothing,
  // and plain, which has no markers, is not filed.
  EXPECT_EQ(r.metadata.size(), 4u);
  const Map<Meta>& top = r.metadata.at("");
  // Keys inside list items are filed under the list's path, not at the top.
  EXPECT_EQ(top.size(), 3u);
  EXPECT_EQ(r.metadata.at("list").at("inner").markers, (std::vector<std::string>{"env"}));
  const Meta& port = top.at("port");
  EXPECT_EQ(port.markers, (std::vector<std::string>{"env", "default"}));
  EXPECT_EQ(port.type_hint, "int");
  ASSERT_TRUE(port.constraints);
  EXPECT_EQ(port.constraints->min, 1.0);
  EXPECT_EQ(top.at("pick").args, (std::vector<std::string>{"70", "20", "10"}));
  EXPECT_EQ(top.at("child").args, (std::vector<std::string>{"base"}));
  EXPECT_EQ(r.metadata.at("db").at("host").markers, (std::vector<std::string>{"env", "default"}));
  EXPECT_EQ(r.metadata.at("db.pool").at("size").constraints->max, 5.0);
  EXPECT_EQ(
      dump(r.root),
      "{after:\"Y\",before:\"X\",child:null,db:{host:\"localhost\",pool:{size:3}},list:[{a:{},"
      "inner:\"X\"}],"
      "pick:[],plain:1,port:8080}");
}

// Every k object repeats the same marked key, so all of them share one metadata path.
TEST(Parser, LongNestedNamesDoNotMakeMetadataQuadratic) {
  // Twelve nested 1 MiB names, then many small objects each holding a marker key: every object
  // would need the 12 MiB path of its keys.
  std::string text = "!active\n";
  // Line i is indented i spaces, so each name nests inside the one before it.
  for (int i = 0; i < 12; ++i) text += std::string(i, ' ') + std::string(1 << 20, 'a' + i) + "\n";
  // The fill runs to just under MAX_TEXT_BYTES, giving hundreds of thousands of k objects.
  while (text.size() < MAX_TEXT_BYTES - 64)
    text += std::string(12, ' ') + "k\n" + std::string(13, ' ') + "m:x 1\n";
  const ParseResult r = parse_with(text, true);
  ASSERT_EQ(r.metadata.size(), 1u);
  // The path is the 12 names, each followed by a one-byte separator, plus the one-byte key k: 12 ×
  // (2^20 + 1) + 1 bytes.
  EXPECT_EQ(r.metadata.begin()->first.size(), 12u * ((1 << 20) + 1) + 1);
  const Value* v = &r.root;
  for (int i = 0; i < 12; ++i) v = &v->as_object().at(std::string(1 << 20, 'a' + i));
  EXPECT_EQ(dump(*v), "{k:{m:1}}");
}

TEST(Parser, ALongListKeyIsNotRehashedForEveryItem) {
  const std::string key(1 << 20, 'k');
  std::string text = key + "\n";
  for (int i = 0; i < 200'000; ++i) text += "  - 1\n";
  // Items deeper than an earlier item with children look the key up in that item, which here
  // holds it (as a number, so their children are dropped).
  text += "  - a\n    " + key + " 1\n";
  for (int i = 0; i < 100'000; ++i) text += "    - x\n      y 1\n";
  const Value root = parse_with(text, true).root;
  const Array& items = root.as_object().at(key).as_array();
  // 200,000 plain items, one item holding a, and 100,000 deeper items: 300,001 in all.
  ASSERT_EQ(items.size(), 300'001u);
  EXPECT_EQ(items[200'000].as_object().at(key), Value(1));
  // Each deeper item keeps x as an empty object, and its y child is dropped.
  EXPECT_EQ(dump(items.back()), "{x:{}}");
}

TEST(Parser, DeepChainsStopNestingAt127Levels) {
  std::string text;
  // Line i holds key ki indented i - 1 spaces, so each key wants to nest one level below the
  // previous one.
  for (int i = 1; i <= 200; ++i) text += std::string(i - 1, ' ') + "k" + std::to_string(i) + "\n";
  const Value root = parse_with(text, true).root;
  const Value* v = &root;
  for (int i = 1; i <= 127; ++i) {
    const Object& o = v->as_object();
    ASSERT_EQ(o.size(), 1u) << "level " << i;
    v = &o.at("k" + std::to_string(i));
  }
  // k128 to k200 cannot nest any deeper and all land in k127's object: 200 - 127 = 73 keys.
  EXPECT_EQ(v->as_object().size(), 73u);
  EXPECT_EQ(dump(v->as_object().at("k200")), "{}");
  // Reported once, at the first key that could not nest.
  EXPECT_EQ(parse_with(text, true).limits, (std::vector<LimitHit>{{LimitKind::Nesting, 128}}));
  EXPECT_EQ(limits_message(parse_with(text, true).limits),
            "nesting deeper than 127 levels at line 128 (deeper keys kept one level up)");
}

TEST(Parser, TextsOverTheSizeOrLineLimitAreRefusedWhole) {
  // With "a 1" and "b 2", MAX_LINES - 2 empty lines bring the total to exactly MAX_LINES.
  const std::string lines(MAX_LINES - 2, '\n');
  // 2,000,000 lines, and a final line feed that starts no other line.
  EXPECT_EQ(parsed("a 1\n" + lines + "b 2\n"), "{a:1,b:2}");
  // The extra "c 3" makes one line too many, and a refused text yields an empty root rather than a
  // partial one.
  const ParseResult over = parse_with("a 1\n" + lines + "b 2\nc 3", true);
  EXPECT_EQ(over.refused, "input exceeds 2000000 lines");
  EXPECT_EQ(dump(over.root), "{}");

  // 4 bytes plus MAX_TEXT_BYTES - 4 spaces fill the limit exactly; one more newline exceeds it by
  // one byte.
  const std::string full = "a 1\n" + std::string(MAX_TEXT_BYTES - 4, ' ');
  EXPECT_EQ(parsed(full), "{a:1}");
  const ParseResult big = parse_with(full + "\n", true);
  EXPECT_EQ(big.refused, "input exceeds 16777216 bytes (got 16777217 bytes)");
  EXPECT_EQ(dump(big.root), "{}");
  // A byte-order mark does not count; fragments have none.
  EXPECT_FALSE(parse_with("\xEF\xBB\xBF" + full, true).refused);
}

TEST(Parser, OnlyTextWithAnActivatingDirectiveMayBeActive) {
  // The check is a cheap scan for activating text anywhere, so "v x!active", where !active sits
  // inside a value, also passes.
  for (const char* text : {"!active", "a 1\n  !active  \n", "#!mode:static", "v x!active"}) {
    EXPECT_TRUE(may_be_active(text)) << text;
  }
  for (const char* text : {"", "a 1\n!activ\n", "#!mode static", "!Active"}) {
    EXPECT_FALSE(may_be_active(text)) << text;
    // For every text the scan rejects, the parser must also find the text inactive.
    EXPECT_FALSE(parse_with(text, true).active) << text;
  }
}

TEST(Parser, OnlyTextWithMarkedKeysPlaceholdersIncludesOrUsesMayNeedResolution) {
  const std::string many_lines = [] {
    std::string text;
    // These 500 lines contain colons, parentheses and brackets only inside values, which the scan
    // must not count as markers, hints or constraints.
    for (int i = 0; i < 500; ++i) text += "url http://host:80/x (main) [a]\n";
    return text;
  }();
  for (const std::string& text : std::vector<std::string>{
           "k:env X", "  - k:calc 1", "port(int) 80", "age[min:0] 5", "\tk:env X", "a {b}",
           "!include x.kivo", "!use @p/q", "url http://h:80\nlast:ref url", many_lines + "k:env X",
           "\xEF\xBB\xBFk:env X", ":x", "-  k:ref a",
           // Indentation is any Unicode white space, not only spaces and tabs.
           "\t\r\tk:env X", "\xC2\xA0k:env X", "- \x0Bk:ref a"}) {
    // This list covers markers, type hints, constraints, braces, include and use lines, list items
    // and odd leading white space, plus a marker placed after the 500 value lines.
    EXPECT_TRUE(may_need_resolution(text)) << text;
  }
  for (const std::string& text : std::vector<std::string>{
           "", "a 1\n", "url http://h:80/a", "# note: x\n// c:d\n#!mode:active\n",
           "t 12:30 (noon) [x]", "- a b:c", "list\n  - x y:z\n", many_lines}) {
    EXPECT_FALSE(may_need_resolution(text)) << text;
    // Prefixing !active makes the parser record any marker, include or use, so an empty result
    // confirms that the filter's "no" was correct.
    const ParseResult active = parse_with("!active\n" + text, true);
    EXPECT_TRUE(active.metadata.empty() && active.includes.empty() && active.uses.empty()) << text;
  }
}

TEST(Parser, IgnoresALeadingByteOrderMark) {
  const ParseResult r = parse_with("\xEF\xBB\xBF!active\nk:env X\n", true);
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.metadata.size(), 1u);
  EXPECT_EQ(parsed("\xEF\xBB\xBFk 1"), "{k:1}");
  // Only at the start of a whole document.
  EXPECT_EQ(parsed("k 1\n\xEF\xBB\xBFj 2"), "{k:1,\xEF\xBB\xBFj:2}");
  // With directives off, the text is handled as a fragment, so the byte-order mark stays part of
  // the key.
  EXPECT_EQ(parsed("\xEF\xBB\xBFk 1", false), "{\xEF\xBB\xBFk:1}");
}

TEST(Parser, KeepIndentationBlocksCutOnCharacterBoundaries) {
  // The second line is indented by a space and U+2028 (4 bytes) against the first line's 2
  // spaces: the cut keeps the character it would split.
  EXPECT_EQ(parsed("t |+\n  x\n \xE2\x80\xA8y\n"), "{t:\"x\\n\xE2\x80\xA8y\"}");
  // The base indent is 2 spaces, so "   z" keeps one space.
  EXPECT_EQ(parsed("t |+\n  x\n  \xE2\x80\xA8y\n   z\n"), "{t:\"x\\n\xE2\x80\xA8y\\n z\"}");
  // The first line sets the base in whole characters too.
  EXPECT_EQ(parsed("t |+\n \xE2\x80\xA8x\n    y\n"), "{t:\"x\\ny\"}");
}

TEST(Parser, StructuralLimitsAreReportedWithTheirFirstLine) {
  std::string markers = "!active\nk:" + std::string(MAX_MARKERS, ':') + " 1\n";
  std::string enums = "e[enum:" + std::string(MAX_ENUM_VALUES, '|') + "] 1\n";
  std::string block = "b |\n";
  for (int i = 0; i < 3; ++i) block += "  " + std::string(MAX_BLOCK_BYTES / 2, 'x') + "\n";
  std::string includes;
  for (std::size_t i = 0; i <= MAX_INCLUDES + 1; ++i) includes += "!include f.kivo\n";
  const ParseResult r = parse_with(markers + enums + block + includes + "ok 1\n", true);
  EXPECT_EQ(r.limits, (std::vector<LimitHit>{{LimitKind::Markers, 2},
                                             {LimitKind::EnumValues, 3},
                                             {LimitKind::BlockBytes, 6},
                                             {LimitKind::Includes, 8 + MAX_INCLUDES}}));
  EXPECT_EQ(r.root.as_object().at("ok"), Value(1));
  EXPECT_EQ(limits_message(r.limits),
            "more than 512 markers on one key at line 2 (further markers dropped); "
            "more than 4096 enum values at line 3 (further values dropped); "
            "text block longer than 1048576 bytes at line 6 (text cut); "
            "more than 4096 include lines at line 4104 (further includes dropped)");
  // MAX_MARKERS - 1 colons after "k:" give exactly MAX_MARKERS markers, which is not a hit.
  EXPECT_TRUE(parse_with("k:" + std::string(MAX_MARKERS - 1, ':') + " 1", true).limits.empty());
}

TEST(Parser, ListsStopAtTheItemCap) {
  std::string text = "l\n";
  text.reserve(4 * (MAX_LIST_ITEMS + 2));
  // Item n sits on line n + 1, so the first dropped item, MAX_LIST_ITEMS + 1, is on line
  // MAX_LIST_ITEMS + 2. The final 2 is dropped as well.
  for (std::size_t i = 0; i < MAX_LIST_ITEMS + 1; ++i) text += " - 1\n";
  text += " - 2\n";
  const Value root = parse_with(text, true).root;
  const Array& items = root.as_object().at("l").as_array();
  EXPECT_EQ(items.size(), MAX_LIST_ITEMS);
  EXPECT_EQ(items.back(), Value(1));
  EXPECT_EQ(parse_with(text, true).limits,
            (std::vector<LimitHit>{{LimitKind::ListItems, MAX_LIST_ITEMS + 2}}));
}

TEST(Parser, NeverReadsPastInvalidUtf8) {
  const char raw[] = "a\n\xE2\x80\n\xC2\n b \xE3\x80";
  // sizeof raw - 1 leaves out the terminating null, so the text ends on a truncated three-byte
  // character.
  const ParseResult r = parse_with(std::string_view(raw, sizeof raw - 1), true);
  // Incomplete sequences are kept as raw bytes in keys and values.
  EXPECT_EQ(dump(r.root), "{a:{},\xC2:{b:\"\xE3\x80\"},\xE2\x80:{}}");
}

TEST(KeyLine, SplitsTheParts) {
  auto line = parse_line("name Alice");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->key, "name");
  EXPECT_EQ(line->value, "Alice");
  EXPECT_TRUE(line->markers.empty());

  // A colon right after the key starts the marker chain, so Alice is a marker and the value is
  // empty.
  line = parse_line("name:Alice");
  EXPECT_EQ(line->markers, (std::vector<std::string>{"Alice"}));
  EXPECT_EQ(line->value, "");

  // The space after the colon ends an empty marker, and the rest becomes the value.
  line = parse_line("key: value");
  EXPECT_EQ(line->markers, (std::vector<std::string>{""}));
  EXPECT_EQ(line->value, "value");

  line = parse_line("k:a::b\tv");
  EXPECT_EQ(line->markers, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(line->value, "v");

  for (const char* text : {"age(int) 42", "age(int)42"}) {
    line = parse_line(text);
    EXPECT_EQ(line->type_hint, "int");
    EXPECT_EQ(line->value, "42");
  }
  // A type hint keeps its inner spaces, and empty brackets give present but empty constraints.
  line = parse_line("age( in t )[]");
  EXPECT_EQ(line->type_hint, " in t ");
  EXPECT_EQ(line->constraints, Constraints{});

  // Without a closing parenthesis there is no hint, and everything after the key's separator
  // becomes the value.
  line = parse_line("age(int 42");
  EXPECT_EQ(line->key, "age");
  EXPECT_FALSE(line->type_hint);
  EXPECT_EQ(line->value, "int 42");

  line = parse_line("code[pattern: ^[A-Z]+$] X1");
  ASSERT_TRUE(line->constraints);
  EXPECT_EQ(line->constraints->pattern, "^[A-Z]+$");
  EXPECT_EQ(line->value, "X1");

  line = parse_line("x[type: a[b] c");  // unbalanced: ends at the first "]"
  EXPECT_EQ(line->constraints->type, "a[b");
  EXPECT_EQ(line->value, "c");

  // An unclosed bracket takes the rest of the line, so "1 5" is not read as a number; a lone 7 is.
  line = parse_line("x[min: 1 5");
  EXPECT_EQ(line->constraints->min, std::nullopt);
  EXPECT_EQ(line->value, "");
  EXPECT_EQ(parse_line("x[min: 7")->constraints->min, 7.0);

  // Out of order pieces are not recognised.
  line = parse_line("k:env(int) 1");
  EXPECT_EQ(line->markers, (std::vector<std::string>{"env(int)"}));
  EXPECT_FALSE(line->type_hint);
  line = parse_line("k(int) [min:1]");
  EXPECT_FALSE(line->constraints);
  EXPECT_EQ(line->value, "[min:1]");
}

TEST(KeyLine, MovesMarkerArguments) {
  auto line = parse_line("pick:random 70 20 10");
  EXPECT_EQ(line->args, (std::vector<std::string>{"70", "20", "10"}));
  EXPECT_EQ(line->value, "");
  // Words that read as numbers become arguments and x is left out; when no word does, as with "a
  // b" below, the text stays as the value.
  line = parse_line("pick:random 1.5e1 x -inf");
  EXPECT_EQ(line->args, (std::vector<std::string>{"1.5e1", "-inf"}));
  line = parse_line(
      "pick:random 1\xE3\x80\x80"
      "2");  // split at any white space
  EXPECT_EQ(line->args, (std::vector<std::string>{"1", "2"}));
  line = parse_line("pick:random a b");
  EXPECT_TRUE(line->args.empty());
  EXPECT_EQ(line->value, "a b");
  line = parse_line("child:inherit  base  ");
  EXPECT_EQ(line->args, (std::vector<std::string>{"base"}));
  EXPECT_EQ(line->value, "");
  // With both random and inherit, the whole text becomes a single argument.
  line = parse_line("c:random:inherit a b");
  EXPECT_EQ(line->args, (std::vector<std::string>{"a b"}));
}

TEST(KeyLine, MarkerChainKeepsTheFirst512Names) {
  std::string text = "k:";
  for (int i = 0; i < 600; ++i) text += "m:";
  EXPECT_EQ(parse_line(text)->markers.size(), MAX_MARKERS);
}

TEST(KeyLine, RejectsNonKeyLines) {
  for (const char* text : {"", "- item", "# c", "// c", "(x) y", ":x", "[x]", "-x", "/x"}) {
    // A leading dash, hash, slash, parenthesis, colon or bracket, or a comment, rules out a key
    // line; a leading ! does not.
    EXPECT_FALSE(parse_line(text)) << text;
  }
  EXPECT_EQ(parse_line("!foo 1")->key, "!foo");
}

TEST(FindByte, FindsTheFirstMatchAtEveryLengthAndPlace) {
  // Each range is its own allocation, so the sanitizer run sees any read past it; the filler
  // holds the bytes next to the one sought, which a word-wise search could take for it.
  for (const char wanted : {'\n', ' ', '\x80'}) {
    // The filler holds the bytes one above and one below the wanted byte, the wanted byte with its
    // top bit flipped, a zero byte, and 0xFF.
    const char filler[] = {static_cast<char>(wanted + 1), static_cast<char>(wanted ^ 0x80), '\0',
                           static_cast<char>(wanted - 1), '\xFF'};
    for (std::size_t size = 0; size <= 40; ++size) {
      // first equal to size places no wanted byte, so the search must return nullptr.
      for (std::size_t first = 0; first <= size; ++first) {  // `size`: nothing to find
        const auto bytes = std::make_unique<char[]>(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = filler[i % std::size(filler)];
        if (first < size) bytes[first] = wanted;
        // A second copy three bytes later checks that the first match, not a later one, is
        // returned.
        if (first + 3 < size) bytes[first + 3] = wanted;
        const char* found = find_byte(bytes.get(), bytes.get() + size, wanted);
        EXPECT_EQ(found, first < size ? bytes.get() + first : nullptr)
            << "size " << size << ", first " << first << ", byte " << int(wanted);
      }
    }
  }
}

TEST(StripComment, CutsSpacedCommentMarkers) {
  // A # or // starts a comment only after a space and also at the end of the line; a tab before it
  // does not count. Quotes give no protection, and trailing blanks, including U+3000, are trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"/api//v1 # note", "/api//v1"},
      {"a//b", "a//b"},
      {"a#b", "a#b"},
      {"a\t# b", "a\t# b"},
      {"'a #b'", "'a"},
      {"x # a // b", "x"},
      {"x // a # b", "x"},
      {"a /b // c", "a /b"},
      {"a /", "a /"},
      {"a //", "a"},
      {"a  / #", "a  /"},
      {"v  \xE3\x80\x80", "v"},
      {" # all", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_comment(in), out) << in;
}

TEST(ToolReshape, CallsAndSchemas) {
  // In call form, the tool is one top-level key and its object becomes params. A non-object value
  // gives empty params, and an empty document gives a null tool.
  const DocCase calls[] = {
      {"!tool\nsearch\n  query weather\n  limit 5",
       "{params:{limit:5,query:\"weather\"},tool:\"search\"}"},
      {"!tool\nb\n  x 1\na\n  y 2", "{params:{y:2},tool:\"a\"}"},
      {"!tool\nping 1", "{params:{},tool:\"ping\"}"},
      {"", "{params:{},tool:null}"},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(dump(reshape_tool_output(parse_with(c.text, true).root, false)), c.expected);
  }
  const ParseResult schema =
      parse_with("!tool\n!schema\nsearch\n  query string\nfetch\n  url string", true);
  // In schema form, every top-level key becomes a tools entry holding its name and its value as
  // params, listed by name.
  EXPECT_EQ(dump(reshape_tool_output(schema.root, schema.schema)),
            "{tools:[{name:\"fetch\",params:{url:\"string\"}},{name:\"search\",params:{query:"
            "\"string\"}}]}");
  EXPECT_EQ(dump(reshape_tool_output(parse_with("!schema\nx 5", true).root, true)),
            "{tools:[{name:\"x\",params:5}]}");
  EXPECT_EQ(dump(reshape_tool_output(Value(Object{}), true)), "{tools:[]}");
  // A root that is not an object comes back unchanged.
  EXPECT_EQ(dump(reshape_tool_output(Value(Array{1}), false)), "[1]");
}

TEST(Parser, ActiveMarkerLinesKeepTheirInput) {
  const ParseResult r = parse_with(
      "!active\nport(int):env:default:8080 APP_PORT\nn(int):calc 2\nf(float):env nan\n"
      "b(bool):env  true\nt(int):env 4 + x\nplain(int) abc\ndebug:default:false\n"
      "name[required]\nobj:env\n  x 1\nlist:env\n  - 1\n",
      true);
  // In an active document, a marked key keeps its text as a string when the hint cannot cast it,
  // as with port and t, and is cast when it can, as with n, f and b. A marked or constrained key
  // with no value becomes null, while plain(int) abc, which has no marker, casts to 0.
  EXPECT_EQ(dump(r.root),
            "{b:true,debug:null,f:nan.0,list:[1],n:2,name:null,obj:{x:1},plain:0,"
            "port:\"APP_PORT\",t:\"4 + x\"}");
  // Outside active documents nothing changes: the hint casts and empty keys open objects.
  EXPECT_EQ(dump(parse_with("port(int):env APP_PORT\nk:default:1\n", true).root), "{k:{},port:0}");
}
