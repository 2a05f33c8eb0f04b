// The reader of images: header checks, bounded inflation, then every section of the body checked
// field by field. The first problem ends the decode with its error text.
#include <algorithm>
#include <cstdio>

#include "../binary.hpp"
#include "body_reader.hpp"
#include "decode_budget.hpp"
#include "deflate.hpp"
#include "string_table.hpp"
#include "varint.hpp"

namespace kivo {
namespace {

using binary::BodyReader;
using binary::DecodeBudget;
using binary::fail;
using binary::NODE_COST;
using binary::StringTableReader;

// Arrays and objects nested deeper than this are refused: decoding recurses once per level.
constexpr std::size_t MAX_DECODE_DEPTH = 4096;

// Nesting below which the text writer stops indenting further.
constexpr std::uint64_t MAX_CHARGED_INDENT_LEVELS = 130;

class Decoder {
 public:
  Decoder(BodyReader& in, const StringTableReader& table, DecodeBudget& budget)
      : in_(in), table_(table), budget_(budget) {}

  Value value(std::size_t depth) {
    const std::uint8_t tag = in_.byte("unexpected end of data");
    // Each value becomes a node and, at most, one indented line of text.
    charge(NODE_COST + 2 * std::min<std::uint64_t>(depth, MAX_CHARGED_INDENT_LEVELS));
    switch (tag) {
      case 0x00:
        return Value();
      case 0x01:
        return Value(false);
      case 0x02:
        return Value(true);
      case 0x03:
        return Value(binary::zigzag_decode(in_.varint()));
      case 0x04:
        return Value(in_.float64("unexpected end of data in float"));
      case 0x05:
        return Value(text());
      case 0x06: {
        enter(depth);
        const std::uint64_t count = in_.varint();
        Array array;
        array.reserve(in_.reserve_hint(count, 1));
        for (std::uint64_t i = 0; i < count; ++i) array.push_back(value(depth + 1));
        return Value(std::move(array));
      }
      case 0x07: {
        enter(depth);
        const std::uint64_t count = in_.varint();
        Object object;
        object.reserve(in_.reserve_hint(count, 2));
        for (std::uint64_t i = 0; i < count; ++i) {
          std::string key = text();
          Value member = value(depth + 1);
          object.insert_or_assign(std::move(key), std::move(member));
        }
        return Value(std::move(object));
      }
      case 0x08:
        return Value(Secret{text()});
      default: {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", tag);
        fail(std::string("unknown type tag: 0x") + hex);
      }
    }
  }

  Metadata metadata() {
    Metadata metadata;
    const std::uint64_t paths = in_.varint();
    for (std::uint64_t p = 0; p < paths; ++p) {
      charge(NODE_COST);
      std::string path = text();
      const std::uint64_t count = in_.varint();
      Map<Meta> keys;
      for (std::uint64_t k = 0; k < count; ++k) {
        charge(NODE_COST + sizeof(Meta));
        std::string key = text();
        Meta meta;
        meta.markers = texts();
        meta.args = texts();
        if (in_.byte("unexpected end in meta") != 0) meta.type_hint = text();
        if (in_.byte("unexpected end in meta") != 0) meta.constraints = constraints();
        keys.insert_or_assign(std::move(key), std::move(meta));
      }
      metadata.insert_or_assign(std::move(path), std::move(keys));
    }
    return metadata;
  }

  std::vector<IncludeDirective> includes() {
    std::vector<IncludeDirective> includes;
    const std::uint64_t count = in_.varint();
    includes.reserve(in_.reserve_hint(count, 2));
    for (std::uint64_t i = 0; i < count; ++i) {
      // Both indexes are read before either is looked up.
      const std::uint64_t path = in_.varint();
      const std::uint64_t alias = in_.varint();
      charge(NODE_COST);
      includes.push_back({copy(path), copy(alias)});
    }
    return includes;
  }

 private:
  Constraints constraints() {
    const std::uint8_t flags = in_.byte("unexpected end of data in constraints");
    Constraints c;
    if (flags & 0x01) c.min = in_.float64("truncated min");
    if (flags & 0x02) c.max = in_.float64("truncated max");
    if (flags & 0x04) c.type = text();
    c.required = (flags & 0x08) != 0;
    c.readonly = (flags & 0x10) != 0;
    if (flags & 0x20) c.pattern = text();
    if (flags & 0x40) c.enum_values = texts();
    return c;
  }

  std::string copy(std::uint64_t index) {
    const std::string_view s = table_.get(index);
    charge(s.size());
    return std::string(s);
  }

  std::string text() { return copy(in_.varint()); }

  std::vector<std::string> texts() {
    const std::uint64_t count = in_.varint();
    std::vector<std::string> out;
    out.reserve(in_.reserve_hint(count, 1));
    for (std::uint64_t i = 0; i < count; ++i) {
      charge(sizeof(std::string));
      out.push_back(text());
    }
    return out;
  }

  void enter(std::size_t depth) {
    if (depth >= MAX_DECODE_DEPTH) {
      fail("nesting deeper than " + std::to_string(MAX_DECODE_DEPTH) + " levels");
    }
  }

  void charge(std::uint64_t bytes) { budget_.charge(bytes); }

  BodyReader& in_;
  const StringTableReader& table_;
  DecodeBudget& budget_;
};

}  // namespace

std::variant<DecodedImage, BinaryError> decode_image(std::string_view image) {
  if (image.size() < KIVOB_HEADER_BYTES) return BinaryError{"file too small for .kivob header"};
  if (image.substr(0, KIVOB_MAGIC.size()) != KIVOB_MAGIC) {
    return BinaryError{"invalid .kivob magic (expected KIVOB)"};
  }
  const auto version = static_cast<std::uint8_t>(image[5]);
  if (version != KIVOB_VERSION) {
    return BinaryError{"unsupported .kivob version: " + std::to_string(version) + " (expected " +
                       std::to_string(KIVOB_VERSION) + ")"};
  }
  const auto flags = static_cast<std::uint8_t>(image[6]);
  std::uint32_t declared = 0;
  for (int i = 3; i >= 0; --i) declared = (declared << 8) | static_cast<std::uint8_t>(image[7 + i]);

  auto inflated = binary::inflate_raw(image.substr(KIVOB_HEADER_BYTES), declared);
  if (auto* error = std::get_if<std::string>(&inflated)) return BinaryError{std::move(*error)};
  const binary::InflatedBody& body = std::get<binary::InflatedBody>(inflated);

  DecodedImage out;
  ParseResult& doc = out.document;
  try {
    BodyReader in(body.view());
    DecodeBudget budget;
    const StringTableReader table(in, budget);
    Decoder decoder(in, table, budget);
    doc.root = decoder.value(0);
    if (flags & KIVOB_METADATA) {
      doc.metadata = decoder.metadata();
      doc.includes = decoder.includes();
    }
    // Bytes after the last section are ignored.
  } catch (binary::DecodeError& e) {
    return BinaryError{std::move(e.message)};
  }
  doc.active = flags & KIVOB_ACTIVE;
  doc.lock = flags & KIVOB_LOCK;
  doc.tool = flags & KIVOB_TOOL;
  doc.schema = flags & KIVOB_SCHEMA;
  doc.llm = flags & KIVOB_LLM;
  out.resolved = flags & KIVOB_RESOLVED;
  return out;
}

}  // namespace kivo
