#include <bit>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binary/body_reader.hpp"
#include "binary/deflate.hpp"
#include "binary/string_table.hpp"
#include "binary/varint.hpp"
#include "kivo/binary.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

using namespace kivo;

namespace {

// Each int is cut to its low byte, so callers pass 0 to 255 to spell out exact body bytes.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// An image around a hand-written body; `declared` defaults to the body's real length.
std::string image(std::string_view body, std::uint8_t flags = 0,
                  std::optional<std::uint32_t> declared = std::nullopt) {
  // The length is written little-endian after the version and flag bytes; for a 3-byte body the
  // header ends with 3, 0, 0, 0.
  const std::uint32_t size = declared.value_or(static_cast<std::uint32_t>(body.size()));
  std::string out = "KIVOB" + bytes({1, flags, int(size & 0xFF), int((size >> 8) & 0xFF),
                                     int((size >> 16) & 0xFF), int(size >> 24)});
  // The deflated body follows the 11 header bytes directly, so a wrong `declared` only disagrees
  // with what inflation yields.
  binary::deflate_raw(body, out);
  return out;
}

std::string compiled(const ParseResult& result, bool resolved = false) {
  return std::get<std::string>(compile(result, resolved));
}

std::string body_of(const std::string& img) {
  std::uint32_t declared = 0;
  // Bytes 7 to 10 hold the length little-endian, so the loop starts at the most significant byte,
  // 10, and shifts each lower byte in.
  for (int i = 10; i >= 7; --i) declared = (declared << 8) | std::uint8_t(img[i]);
  auto inflated = binary::inflate_raw(std::string_view(img).substr(KIVOB_HEADER_BYTES), declared);
  return std::string(std::get<binary::InflatedBody>(inflated).view());
}

DecodedImage decoded(std::string_view img) {
  auto r = decode_image(img);
  // On an error the failure is recorded first; std::get then throws and ends the test.
  if (auto* e = std::get_if<BinaryError>(&r)) ADD_FAILURE() << e->message;
  return std::get<DecodedImage>(std::move(r));
}

std::string decode_error(std::string_view img) {
  auto r = decode_image(img);
  if (auto* e = std::get_if<BinaryError>(&r)) return e->message;
  return "<no error>";
}

Value obj(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object o;
  // insert_or_assign makes a later entry with the same key replace the earlier one.
  for (const auto& [k, v] : entries) o.insert_or_assign(k, v);
  return Value(std::move(o));
}

// Metadata compared regardless of map order.
std::map<std::string, std::map<std::string, Meta>> ordered(const Metadata& metadata) {
  std::map<std::string, std::map<std::string, Meta>> out;
  // Copying each path's keys into std::map makes the comparison independent of the order the
  // decoded maps hold them in.
  for (const auto& [path, keys] : metadata) out[path].insert(keys.begin(), keys.end());
  return out;
}

ParseResult doc(Value root) {
  ParseResult r;
  r.root = std::move(root);
  return r;
}

// An active document with metadata on two paths, every constraint field and two includes.
ParseResult active_doc() {
  ParseResult r;
  r.active = true;
  r.lock = true;
  r.root = obj({{"port", 8080}, {"server", obj({{"host", "localhost"}})}});
  // The constraints include a fractional max, an empty text among the enum values, and both
  // booleans set.
  Constraints c;
  c.min = 1;
  c.max = 65535.5;
  c.type = "int";
  c.pattern = "^[0-9]+$";
  c.enum_values = std::vector<std::string>{"80", "8080", ""};
  c.required = true;
  c.readonly = true;
  r.metadata[""]["port"] = Meta{{"env", "default"}, {"APP_PORT", "8080"}, "int", c};
  r.metadata["server"]["host"] = Meta{{"env"}, {}, std::nullopt, Constraints{}};
  // An empty text and an absent constraints value check that empty and missing fields survive.
  r.metadata["server"]["b"] = Meta{{""}, {"x"}, "string", std::nullopt};
  r.includes = {{"base.kivo", "base"}, {"more.kivo", "server"}};
  r.uses = {{"@pkg", "p"}};
  return r;
}

}  // namespace

TEST(BinaryCompile, SmallestDocumentIsHeaderAndThreeByteBody) {
  const std::string img = compiled(ParseResult{});
  // The header is magic, version 1, no flags and a body length of 3. The body is an empty table
  // count, the object tag 7 and a member count of 0.
  EXPECT_EQ(img.substr(0, 11), "KIVOB" + bytes({1, 0, 3, 0, 0, 0}));
  EXPECT_EQ(body_of(img), bytes({0x00, 0x07, 0x00}));
}

TEST(BinaryCompile, VarintsAndZigzag) {
  // Values are zigzag-mapped before the varint: n >= 0 becomes 2n and n < 0 becomes -2n - 1. So 64
  // maps to 128, which needs 0x80 then 0x01, and the int64 minimum maps to 2^64 - 1, which takes
  // ten bytes.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, bytes({0x00})},
      {-1, bytes({0x01})},
      {1, bytes({0x02})},
      {-64, bytes({0x7F})},
      {63, bytes({0x7E})},
      {64, bytes({0x80, 0x01})},
      {std::numeric_limits<std::int64_t>::min(),
       bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& [n, expected] : cases) {
    std::string out;
    binary::append_varint(out, binary::zigzag_encode(n));
    EXPECT_EQ(out, expected) << n;
    EXPECT_EQ(binary::zigzag_decode(binary::zigzag_encode(n)), n);
  }
}

TEST(BinaryCompile, MembersSortedByteWiseAndTextsStoredOnce) {
  // Table in first-seen order: b, a, ab, x (the value "a" reuses the key's entry).
  const std::string img =
      compiled(doc(obj({{"b", 1}, {"a", "a"}, {"ab", Array{"x", "a"}}, {"\xc3\xa9", true}})));
  // Members are written in byte order a, ab, b, é, since é's first byte 0xc3 sorts after 'b'. Each
  // member is its key's table index, then a tag: 5 with an index for text, 3 with a zigzag varint
  // for an integer, 6 with a count for an array, and 2 for true.
  EXPECT_EQ(body_of(img), bytes({5, 1, 'b', 1, 'a', 2, 'a', 'b', 1, 'x', 2, 0xc3, 0xa9,  // table
                                 7, 4,                                                   // object
                                 1, 5, 1,                                                // a: "a"
                                 2, 6, 2,   5, 3,   5, 1,  // ab: ["x", "a"]
                                 0, 3, 2,                  // b: 1
                                 4, 2}));                  // é: true
}

TEST(BinaryCompile, TableKeepsFirstSeenOrderWhereOnlySomeObjectsAreInKeyOrder) {
  // "a" holds its members out of key order, the root and "b" in order: the table still follows
  // each object's own order (a, y, t, x, b, c, d), the members are still written sorted.
  const std::string img = compiled(
      doc(obj({{"a", obj({{"y", "t"}, {"x", 1}})}, {"b", obj({{"c", "y"}, {"d", "t"}})}})));
  // Walking in insertion order numbers a, then y and t inside a, then x, b, c and d, where y and t
  // are already numbered. Member lists are still sorted, so a is written as x (index 3) before y
  // (index 1).
  EXPECT_EQ(body_of(img),
            bytes({7, 1, 'a', 1, 'y', 1, 't', 1, 'x', 1, 'b', 1, 'c', 1, 'd',  // table
                   7, 2,                                                       // root
                   0, 7, 2,   3, 3,   2, 1,   5, 2,                            // a: x 1, y "t"
                   4, 7, 2,   5, 5,   1, 6,   5, 2}));                         // b: c "y", d "t"
}

TEST(BinaryCompile, SecretTextNeverEntersTheImage) {
  const std::string img = compiled(doc(obj({{"token", Secret{"hunter2"}}})));
  const std::string body = body_of(img);
  EXPECT_EQ(body.find("hunter2"), std::string::npos);
  // The table holds the placeholder at index 1; the root's one member is key 0 with tag 8 pointing
  // at it.
  EXPECT_EQ(body, bytes({2,   5,   't', 'o', 'k', 'e', 'n', 8, '[', 'S', 'E',
                         'C', 'R', 'E', 'T', ']', 7,   1,   0, 8,   1}));
  const DecodedImage back = decoded(img);
  const Value& token = back.document.root.as_object().at("token");
  ASSERT_TRUE(token.is_secret());
  EXPECT_EQ(token.as_secret().text, "[SECRET]");
}

TEST(BinaryCompile, IsDeterministic) {
  // Two separately built but equal documents must give the same bytes, in unresolved and resolved
  // form. So the image may not depend on the order in which the document's maps hold their
  // entries.
  EXPECT_EQ(compiled(active_doc()), compiled(active_doc()));
  EXPECT_EQ(compiled(active_doc(), true), compiled(active_doc(), true));
}

// Text compiled as written is built without a value tree; the image must be the one that the
// document's value tree gives, byte for byte.
TEST(BinaryCompile, TextCompilesToTheImageOfItsValueTree) {
  // Thirty keys, k30 down to k1, then k7 replaced with text, k25 with an object and k3 with a
  // list, so replacements hit members far from the front.
  std::string wide = "w\n";  // an object searched by index: members past the first few
  for (int i = 30; i > 0; --i) wide += "  k" + std::to_string(i) + " " + std::to_string(i) + "\n";
  wide += "  k7 again\n  k25\n    inner 1\n  k3\n    - x\n";
  const std::string texts[] = {
      "",
      "b 1\na 2\nb 3\n",              // replaced in place
      "s old\nt x\ns new\nu old\n",   // a text met first in a value replaced later
      "a\n  x 1\n  y 2\na\n  z 3\n",  // an object replaced
      "a\n  x 1\na 2\nb\n  - 1\n  - 2\nc 3\nb\n  - 4\n",  // a list reopened
      "l\n  - 1\n  - k v\n    m 2\n  - 3\nl 4\n  - 5\n",  // items, then the key replaced
      "l\n  - a 1\n    b\n      - x\n      - y\n  - c 2\n      d 3\n",  // an item's own list
      "t |\n  one\n  two\ns |+\n    keep\n  this\n",                    // blocks
      "i(int) 5\nf(float) 2\nb(bool) yes\ns(string) 7\nn null\ne\nq 'quoted'\n",
      "o\n  p\n    q\n      r 1\nz -0.0\ny 1e400\nx 9223372036854775807\n",
      "!active\n_d\n  r 1\nv:ref _d.r\nw(int)[min:1]:env:default:5 X\n!include other.kivo o\n",
      wide,
  };
  for (const std::string& text : texts) {
    const ParseResult tree = parse_with(text, true);
    // Each text is compiled at both levels, once directly from the text and once through its
    // parsed value tree.
    for (const int level : {0, 12}) {
      const auto direct = Kivo::compile(text, false, nullptr, {}, level);
      const auto via_tree = kivo::compile(tree, false, level);
      ASSERT_TRUE(std::holds_alternative<std::string>(direct)) << text;
      EXPECT_EQ(std::get<std::string>(direct), std::get<std::string>(via_tree)) << text;
    }
  }
}

// A thread keeps its pools and its compressor of each level for its next compile: documents of
// several sizes at several levels in turn, on two threads at once, give the images their value
// trees give one at a time.
TEST(BinaryCompile, PoolsAndCompressorsUsedAgainGiveTheSameImages) {
  // Twenty thousand list items make one run far larger than the others.
  std::string large = "items\n";  // more than a thread keeps its pools for
  for (int i = 0; i < 20000; ++i) {
    large += "  - k" + std::to_string(i) + " v" + std::to_string(i % 97) + "\n";
  }
  const std::string texts[] = {"b 1\na x\n", large, "a\n  x 1\n  y s\nz y\n", "s x\nt u\ns v\n"};
  const int levels[] = {12, 0, 6};
  // There are twelve runs: each of the four texts at each of the three levels, keyed by the text's
  // address and the level.
  std::vector<std::pair<const std::string*, int>> runs;
  for (const int level : levels) {
    for (const std::string& text : texts) runs.emplace_back(&text, level);
  }
  std::map<std::pair<const std::string*, int>, std::string> expected;
  for (const auto& run : runs) {
    // The expected images come from the value-tree path, one at a time on this thread, before
    // either thread starts.
    expected[run] = std::get<std::string>(compile(parse_with(*run.first, true), false, run.second));
  }
  const auto compile_all = [&](bool reversed, std::vector<std::string>& images) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto& [text, level] = runs[reversed ? runs.size() - 1 - i : i];
      images.push_back(std::get<std::string>(Kivo::compile(*text, false, nullptr, {}, level)));
    }
  };
  std::vector<std::string> forward, backward;
  // The second thread walks the runs in reverse, so the two threads meet different sizes and
  // levels in different orders at the same time.
  std::thread other(compile_all, true, std::ref(backward));
  compile_all(false, forward);
  other.join();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(forward[i], expected[runs[i]]) << i;
    // backward holds the runs reversed: with 12 runs, its entry 11 is run 0, so run i sits at
    // index size - 1 - i.
    EXPECT_EQ(backward[runs.size() - 1 - i], expected[runs[i]]) << i;
  }
}

// Texts are numbered by their bytes, wherever they lie, in the order first met, through the
// table's growth and after it is emptied for another document.
TEST(BinaryTextIds, NumbersDistinctTextsInFirstSeenOrder) {
  binary::TextIds ids;
  std::vector<std::string> texts = {"", "a", "ab", "b"};
  for (int i = 0; i < 3000; ++i) texts.push_back("text " + std::to_string(i));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n = 0; n < texts.size(); ++n) {
      // The copy has the same bytes at another address, so a lookup by bytes must give the same
      // id. The callback returns a view of texts[n], which lives for the whole test.
      const std::string copy = texts[n];  // the same bytes at another address
      ASSERT_EQ(static_cast<std::uint32_t>(
                    ids.id(copy, [&](std::string_view) -> std::string_view { return texts[n]; })),
                n);
      // A text seen earlier keeps its first id. At n = 5, texts[2] ("ab") is still 2, and the
      // second round finds every text already numbered.
      ASSERT_EQ(static_cast<std::uint32_t>(ids.id(texts[n / 2])), n / 2);
    }
  }
  EXPECT_EQ(ids.size(), texts.size());
  EXPECT_EQ(ids.text(binary::TextId{2999}), texts[2999]);
  ids.clear(10);  // a table much larger than the next document needs is made smaller
  EXPECT_EQ(ids.size(), 0u);
  // After clear, numbering restarts at 0 in the new order: texts[7] gets 0, texts[0] gets 1, and
  // texts[7] asked again keeps 0.
  EXPECT_EQ(static_cast<std::uint32_t>(ids.id(texts[7])), 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(ids.id(texts[0])), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(ids.id(texts[7])), 0u);
}

TEST(BinaryRoundTrip, ValuesComeBackUnchanged) {
  // The root covers every value kind: empty and multi-line text, the int64 limits, negative zero,
  // infinity, a tiny double, empty containers, nested arrays, and non-ASCII keys and values.
  const Value root =
      obj({{"s", ""},
           {"multi", "line 1\nline 2\n"},
           {"i", Array{0, -1, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max()}},
           {"f", Array{1.5, -0.0, std::numeric_limits<double>::infinity(), 1e-300}},
           {"nested", obj({{"deeper", obj({{"empty", obj({})}, {"list", Array{}}})}})},
           {"mixed", Array{nullptr, true, false, obj({{"k", "v"}}), Array{Array{1}}}},
           {"unicode \xe2\x9c\x93", "\xf0\x9f\x98\x80"}});
  const DecodedImage back = decoded(compiled(doc(root)));
  EXPECT_EQ(back.document.root, root);
  // compiled defaults to unresolved, so the flag must come back false.
  EXPECT_FALSE(back.resolved);
}

TEST(BinaryRoundTrip, LargeTablesComeBackUnchanged) {
  // Thousands of texts, in objects in key order and out of it.
  Object sorted, unsorted;
  // 5000 texts per object push table indices past one varint byte. The u keys run from u5000 down
  // to u1, which is not byte order, since u999 sorts after u1000.
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "k" + std::to_string(10000 + i);
    sorted.insert_or_assign(key, Value("v" + key));
    unsorted.insert_or_assign(std::string("u") + std::to_string(5000 - i), Value(i));
  }
  const Value root = obj({{"a", Value(std::move(sorted))}, {"b", Value(std::move(unsorted))}});
  EXPECT_EQ(decoded(compiled(doc(root))).document.root, root);
}

TEST(BinaryRoundTrip, FloatsKeepTheirBitPattern) {
  // The check is on the bits, because NaN never compares equal to itself and -0.0 equals 0.0.
  const std::uint64_t patterns[] = {0x8000000000000000ull /* -0.0 */, 0x7FF8000000000001ull,
                                    0xFFF4000000000123ull /* signalling NaN payload */, 1};
  for (std::uint64_t bits : patterns) {
    const std::string img = compiled(doc(obj({{"f", std::bit_cast<double>(bits)}})));
    const DecodedImage back = decoded(img);
    const Value& f = back.document.root.as_object().at("f");
    ASSERT_TRUE(f.is_float());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(f.as_float()), bits);
  }
}

TEST(BinaryRoundTrip, MetadataAndIncludesOfUnresolvedActiveDocuments) {
  const ParseResult original = active_doc();
  const std::string img = compiled(original);
  // Flag byte at offset 6: active, lock and the metadata section, since the document has metadata
  // and is compiled unresolved.
  EXPECT_EQ(static_cast<std::uint8_t>(img[6]), KIVOB_ACTIVE | KIVOB_LOCK | KIVOB_METADATA);
  const DecodedImage back = decoded(img);
  EXPECT_EQ(back.document.root, original.root);
  EXPECT_EQ(ordered(back.document.metadata), ordered(original.metadata));
  EXPECT_EQ(back.document.includes, original.includes);
  // The document's `uses` entry is not carried by the image.
  EXPECT_TRUE(back.document.uses.empty());
  EXPECT_TRUE(back.document.active && back.document.lock);
  EXPECT_FALSE(back.document.tool || back.document.schema || back.document.llm);
}

TEST(BinaryRoundTrip, ResolvedFormAndDocumentsWithoutMetadataCarryNoSections) {
  const DecodedImage resolved = decoded(compiled(active_doc(), true));
  EXPECT_TRUE(resolved.resolved);
  EXPECT_TRUE(resolved.document.metadata.empty());
  EXPECT_TRUE(resolved.document.includes.empty());

  ParseResult plain = doc(obj({{"a", 1}}));
  plain.includes = {{"x.kivo", "x"}};
  plain.tool = plain.schema = plain.llm = true;
  const std::string img = compiled(plain);
  EXPECT_EQ(static_cast<std::uint8_t>(img[6]), KIVOB_TOOL | KIVOB_SCHEMA | KIVOB_LLM);
  // With no metadata there is no section, so the includes are dropped. The body is only the table
  // holding 'a' and the root object with a: 1.
  EXPECT_EQ(body_of(img), bytes({1, 1, 'a', 7, 1, 0, 3, 2}));
}

TEST(BinaryDecode, VarintReading) {
  struct Case {
    std::string in;
    std::variant<std::uint64_t, std::string> out;
  };
  const Case cases[] = {
      {bytes({0x80, 0x01}), 128u},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       std::numeric_limits<std::uint64_t>::max()},
      // The tenth byte contributes only bit 63.
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E}), 0u},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}),
       std::string("varint overflow")},
      {bytes({0x80}), std::string("unexpected end of data in varint")},
      {"", std::string("unexpected end of data in varint")},
  };
  for (const Case& c : cases) {
    binary::BodyReader in(c.in);
    std::variant<std::uint64_t, std::string> got;
    try {
      // varint throws DecodeError on bad input, and its message is compared in place of a value.
      got = in.varint();
    } catch (const binary::DecodeError& e) {
      got = e.message;
    }
    EXPECT_EQ(got, c.out);
  }
}

TEST(BinaryDecode, MalformedImagesGiveTheirErrorText) {
  // An empty table, then an empty object: the smallest valid body, three bytes.
  const std::string tiny_root = bytes({0, 7, 0});
  const std::string meta_head = bytes({1, 1, 'p', 7, 0, 1, 0, 1, 0, 0, 0});  // path "p", key "p"
  // A 10-byte input is too small for the 11-byte header even with valid magic. The size cases
  // declare 2, 4 and 2^32 - 1 for a 3-byte body. The rest cut a body short at a string, varint,
  // tag, float, index or array element.
  const std::pair<std::string, std::string> cases[] = {
      {"", "file too small for .kivob header"},
      {"KIVOB" + bytes({1, 0, 3, 0, 0}), "file too small for .kivob header"},
      {"KIVOX" + bytes({1, 0, 3, 0, 0, 0, 0}), "invalid .kivob magic (expected KIVOB)"},
      {"KIVOB" + bytes({0, 0, 3, 0, 0, 0, 0}), "unsupported .kivob version: 0 (expected 1)"},
      {"KIVOB" + bytes({2, 0, 3, 0, 0, 0, 0}), "unsupported .kivob version: 2 (expected 1)"},
      {image(tiny_root, 0, 2), "size mismatch: expected 2, got 3"},
      {image(tiny_root, 0, 4), "size mismatch: expected 4, got 3"},
      {image(tiny_root, 0, 0xFFFFFFFF), "size mismatch: expected 4294967295, got 3"},
      {image(bytes({1, 5, 'a', 'b'})), "unexpected end of data in string table"},
      {image(bytes({2, 1, 'a', 0x85})), "unexpected end of data in varint"},
      {image(bytes({0})), "unexpected end of data"},
      {image(bytes({0, 4, 0, 0, 0, 0, 0, 0, 0})), "unexpected end of data in float"},
      {image(bytes({0, 9})), "unknown type tag: 0x09"},
      {image(bytes({0, 0x0a})), "unknown type tag: 0x0a"},
      {image(bytes({0, 0xff})), "unknown type tag: 0xff"},
      {image(bytes({0, 5, 0})), "string index 0 out of bounds (size 0)"},
      {image(bytes({1, 1, 'k', 7, 1, 1, 0})), "string index 1 out of bounds (size 1)"},
      {image(bytes({1, 1, 'k', 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})),
       "string index 4294967295 out of bounds (size 1)"},
      {image(bytes({0, 6, 2, 0})), "unexpected end of data"},
      // Metadata section (flag 0x04): a corrupt one fails although the root was read.
      {image(tiny_root, KIVOB_METADATA), "unexpected end of data in varint"},
      {image(meta_head, KIVOB_METADATA), "unexpected end in meta"},
      {image(meta_head + bytes({0}), KIVOB_METADATA), "unexpected end in meta"},
      {image(meta_head + bytes({1}), KIVOB_METADATA), "unexpected end of data in varint"},
      {image(meta_head + bytes({0, 1}), KIVOB_METADATA), "unexpected end of data in constraints"},
      {image(meta_head + bytes({0, 1, 0x01, 0, 0}), KIVOB_METADATA), "truncated min"},
      {image(meta_head + bytes({0, 1, 0x02, 0, 0, 0, 0, 0, 0, 0}), KIVOB_METADATA),
       "truncated max"},
      {image(meta_head + bytes({0, 1, 0x04, 3}), KIVOB_METADATA),
       "string index 3 out of bounds (size 1)"},
      {image(meta_head + bytes({0, 0, 1, 0, 7}), KIVOB_METADATA),
       "string index 7 out of bounds (size 1)"},
      {image(meta_head + bytes({0, 0, 1, 9}), KIVOB_METADATA), "unexpected end of data in varint"},
  };
  for (const auto& [img, message] : cases) EXPECT_EQ(decode_error(img), message);

  // A header declaring an empty body, with no deflate stream after it, fails in the decompressor,
  // whose own text follows the prefix.
  const std::string empty_stream = decode_error("KIVOB" + bytes({1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(empty_stream.rfind("decompression failed: ", 0), 0u) << empty_stream;
  const std::string junk = decode_error("KIVOB" + bytes({1, 0, 3, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(junk.rfind("decompression failed: ", 0), 0u) << junk;

  // String 1 is 'x' followed by 0xE0 0x80. This is not valid UTF-8, because a sequence led by 0xE0
  // needs a second byte of at least 0xA0, so the error points at byte 1 of that string.
  const std::string bad_utf8 = decode_error(image(bytes({2, 1, 'a', 3, 'x', 0xE0, 0x80, 0})));
  EXPECT_EQ(bad_utf8.rfind("invalid UTF-8 in string table: ", 0), 0u) << bad_utf8;
  EXPECT_NE(bad_utf8.find("at byte 1 of string 1"), std::string::npos) << bad_utf8;
}

TEST(BinaryDecode, AcceptsWhatTheFormatAllows) {
  // Index 2^32 is read as its low 32 bits; repeated keys replace; trailing bytes are ignored.
  const DecodedImage d = decoded(image(bytes({2,   1, 'x',  1,    'y',  7,    3,     //
                                              0,   5, 0x80, 0x80, 0x80, 0x80, 0x10,  // x: "x"
                                              1,   5, 0x80, 0x80, 0x80, 0x80, 0x10,  // y: "x"
                                              0,   3, 2,                             // x: 1
                                              0xEE})));
  EXPECT_EQ(d.document.root, obj({{"x", 1}, {"y", "x"}}));

  // Unknown flag bits and a root that is not an object are taken as they are.
  const DecodedImage odd = decoded(image(bytes({0, 3, 0x54}), 0x80 | KIVOB_RESOLVED));
  EXPECT_EQ(odd.document.root, Value(42));
  EXPECT_TRUE(odd.resolved);
}

TEST(BinaryDecode, NestingIsBounded) {
  // Builds an empty table, then levels - 1 one-element arrays around an innermost empty array, so
  // the arrays are `levels` deep in total.
  auto nested = [](int levels) {
    std::string body = bytes({0});
    for (int i = 0; i < levels - 1; ++i) body += bytes({6, 1});
    return body + bytes({6, 0});
  };
  auto ok = decode_image(image(nested(4096)));
  EXPECT_TRUE(std::holds_alternative<DecodedImage>(ok));
  EXPECT_EQ(decode_error(image(nested(4097))), "nesting deeper than 4096 levels");
}

TEST(BinaryDecode, HostileCountsAndSizesAllocateNothingFromTheCount) {
  // Eight 0xFF bytes, then 0x7F, make a varint of 2^63 - 1.
  const std::string huge = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  // Each count or size claims far more than the body holds, so decoding must run out of data
  // instead of reserving room for it. The object case reads one member whose value is missing.
  const std::pair<std::string, std::string> cases[] = {
      {huge + bytes({0}), "unexpected end of data in varint"},           // strings
      {bytes({1, 0x7F}), "unexpected end of data in string table"},      // one string's length
      {bytes({0, 6}) + huge, "unexpected end of data"},                  // array elements
      {bytes({1, 0, 7}) + huge + bytes({0}), "unexpected end of data"},  // object members
  };
  for (const auto& [body, message] : cases) EXPECT_EQ(decode_error(image(body)), message);
  // An empty text in the table and an empty root object; each case then puts the huge count at a
  // later point of the metadata section.
  const std::string meta = bytes({1, 0, 7, 0});
  EXPECT_EQ(decode_error(image(meta + huge, KIVOB_METADATA)), "unexpected end of data in varint");
  EXPECT_EQ(decode_error(image(meta + bytes({1, 0}) + huge, KIVOB_METADATA)),
            "unexpected end of data in varint");
  EXPECT_EQ(decode_error(image(meta + bytes({1, 0, 1, 0}) + huge, KIVOB_METADATA)),
            "unexpected end of data in varint");
  EXPECT_EQ(decode_error(image(meta + bytes({0}) + huge, KIVOB_METADATA)),
            "unexpected end of data in varint");
}

TEST(BinaryDecode, WhatABodyDecodesToIsBounded) {
  // One 1 MiB text named 600 times: a few kilobytes compressed, 600 MiB once decoded. The copies
  // pass the decompiled-text bound long before they would fill memory.
  std::string texts = bytes({1, 0x80, 0x80, 0x40}) + std::string(1 << 20, 'x') + bytes({6});
  binary::append_varint(texts, 600);
  for (int i = 0; i < 600; ++i) texts += bytes({5, 0});
  const std::string img = image(texts);
  EXPECT_LT(img.size(), 16u * 1024);
  // 67108864 bytes is 64 MiB, so the bound is passed after about 64 copies of the text.
  EXPECT_TRUE(decode_error(img).starts_with("decompiled text exceeds 67108864 bytes ("))
      << decode_error(img);

  // Four million empty objects: an 8 MB body, each two bytes of it an object of its own.
  const std::size_t count = 4'000'000;
  std::string empties = bytes({0, 6});
  binary::append_varint(empties, count);
  // Each item is tag 7 with zero members. The 536870912-byte bound is on the decoded document, not
  // on the 8 MB body.
  for (std::size_t i = 0; i < count; ++i) empties += bytes({7, 0});
  EXPECT_EQ(decode_error(image(empties)), "decoded document exceeds 536870912 bytes");
}

TEST(BinaryText, DecompileWritesDirectivesThenTheSerializedRoot) {
  ParseResult all = doc(obj({{"b", 2}, {"a", "x"}}));
  all.tool = all.schema = all.llm = all.active = all.lock = true;
  // Directives come first, in the order tool, schema, llm, active, lock, then a blank line, then
  // the members sorted by key.
  EXPECT_EQ(std::get<KivoText>(Kivo::decompile(compiled(all))).text,
            "!tool\n!schema\n!llm\n!active\n!lock\n\na x\nb 2\n");
  EXPECT_EQ(std::get<KivoText>(Kivo::decompile(compiled(doc(obj({{"a", 1}}))))).text, "a 1\n");
  // With no directives there is no blank line, and a root array is written on one line.
  EXPECT_EQ(std::get<KivoText>(Kivo::decompile(image(bytes({0, 6, 2, 3, 2, 0})))).text,
            "[1, null]");
  EXPECT_EQ(std::get<BinaryError>(Kivo::decompile("KIVOB")).message,
            "file too small for .kivob header");
}

TEST(BinaryText, MetadataSectionsAreCheckedButNotWritten) {
  ParseResult with_sections = active_doc();
  ParseResult without = active_doc();
  without.metadata.clear();
  const std::string a = std::get<KivoText>(Kivo::decompile(compiled(with_sections))).text;
  // The metadata leaves the text unchanged, though the decoder still reads it.
  EXPECT_EQ(a, std::get<KivoText>(Kivo::decompile(compiled(without))).text);
  EXPECT_EQ(a, "!active\n!lock\n\nport 8080\nserver\n  host localhost\n");
}

TEST(BinaryText, TextRoundTripAndDeterminism) {
  const std::string text =
      "!tool\n\nname deploy\nretries 3\nratio 0.5\nitems\n  - one\n  - 2\nserver\n"
      "  host example.org\n  port 8080\nnote |\n  first\n  second\n";
  const std::string img = std::get<std::string>(Kivo::compile(text, false));
  EXPECT_EQ(img, std::get<std::string>(Kivo::compile(text, false)));
  EXPECT_EQ(std::get<KivoText>(Kivo::decompile(img)).text,
            "!tool\n\nitems\n  - one\n  - 2\nname deploy\nnote |\n  first\n  second\nratio 0.5\n"
            "retries 3\nserver\n  host example.org\n  port 8080\n");

  const std::string active = "!active\nport:env:default APP_PORT 8080\nname(string)[required] x\n";
  const std::string active_img = std::get<std::string>(Kivo::compile(active, false));
  EXPECT_EQ(active_img, std::get<std::string>(Kivo::compile(active, false)));
  EXPECT_EQ(static_cast<std::uint8_t>(active_img[6]), KIVOB_ACTIVE | KIVOB_METADATA);

  const std::string resolved = std::get<std::string>(Kivo::compile("a 1\n", true));
  // Resolving a document that is not active sets only the resolved flag.
  EXPECT_EQ(static_cast<std::uint8_t>(resolved[6]), KIVOB_RESOLVED);
}

TEST(BinaryText, ResolvedImagesCarryComputedValues) {
  const std::string text = "!active\ntotal:calc 1 + 2\nname(string)[required] x\n";
  const std::string img = std::get<std::string>(Kivo::compile(text, true));
  EXPECT_EQ(static_cast<std::uint8_t>(img[6]), KIVOB_ACTIVE | KIVOB_RESOLVED);
  // The resolved image stores the computed 3 and has no metadata flag, while the unresolved image
  // keeps the expression text.
  EXPECT_EQ(std::get<KivoText>(Kivo::decompile(img)).text, "!active\n\nname x\ntotal 3\n");
  EXPECT_EQ(
      std::get<KivoText>(Kivo::decompile(std::get<std::string>(Kivo::compile(text, false)))).text,
      "!active\n\nname x\ntotal 1 + 2\n");

  // The resolution runs with the caller's settings, not the process environment.
  Options options;
  options.env = Map<std::string>{{"P", "7"}};
  // P comes from options.env, so the result is 7 whatever the process environment holds.
  const auto with_env = Kivo::compile("!active\nport:env P\n", true, nullptr, options);
  EXPECT_EQ(std::get<KivoText>(Kivo::decompile(std::get<std::string>(with_env))).text,
            "!active\n\nport 7\n");
}
