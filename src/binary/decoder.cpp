// The reader of images: header checks, bounded inflation, then every section of the body checked
// field by field. The first problem ends the decode with its error text.
#include <algorithm>
#include <cstdio>

#include "body_reader.hpp"
#include "decode_budget.hpp"
#include "deflate.hpp"
#include "kivo/binary.hpp"
#include "string_table.hpp"
#include "varint.hpp"

namespace kivo {
namespace {

using binary::BodyReader;
using binary::DecodeBudget;
using binary::fail;
using binary::StringTableReader;

// Arrays and objects nested deeper than this are refused. Decoding keeps its open containers on
// a heap stack and trees free without recursion, but a finished tree is still copied and compared
// recursively (a few dozen bytes of stack per level): the bound keeps that within a small thread
// stack, far above the 128 levels the parser and the writers go to.
constexpr std::size_t MAX_DECODE_DEPTH = 4096;

class Decoder {
 public:
  Decoder(BodyReader& in, const StringTableReader& table, DecodeBudget& budget)
      : in_(in), table_(table), budget_(budget) {}

  // One value and everything nested in it, read without recursion: containers still being
  // filled wait on `open`, innermost last, and each finished value is handed to the innermost.
  Value value() {
    std::vector<Open> open;
    for (;;) {
      std::string key;
      if (!open.empty() && open.back().value.is_object()) key = text();
      const std::uint8_t tag = in_.byte("unexpected end of data");
      Value done;
      if (tag == 0x06 || tag == 0x07) {
        if (open.size() >= MAX_DECODE_DEPTH) {
          fail("nesting deeper than " + std::to_string(MAX_DECODE_DEPTH) + " levels");
        }
        const std::uint64_t count = in_.varint();
        const std::size_t reserved = tag == 0x06 ? array(count, done) : object(count, done);
        if (count > 0) {
          budget_.make_room(open);
          open.push_back({std::move(done), count, std::move(key), reserved});
          continue;
        }
      } else {
        done = scalar(tag);
      }
      // A container that this value fills is finished in turn.
      for (;;) {
        if (open.empty()) return done;
        Open& parent = open.back();
        add(parent, std::move(key), std::move(done));
        if (--parent.left > 0) break;
        done = std::move(parent.value);
        key = std::move(parent.key);
        open.pop_back();
      }
    }
  }

  Metadata metadata() {
    Metadata metadata;
    const std::uint64_t paths = in_.varint();
    for (std::uint64_t p = 0; p < paths; ++p) {
      std::string path = text();
      const std::uint64_t count = in_.varint();
      Map<Meta> keys;
      for (std::uint64_t k = 0; k < count; ++k) {
        std::string key = text();
        Meta meta;
        meta.markers = texts();
        meta.args = texts();
        if (in_.byte("unexpected end in meta") != 0) meta.type_hint = text();
        if (in_.byte("unexpected end in meta") != 0) meta.constraints = constraints();
        insert(keys, std::move(key), std::move(meta));
      }
      insert(metadata, std::move(path), std::move(keys));
    }
    return metadata;
  }

  std::vector<IncludeDirective> includes() {
    std::vector<IncludeDirective> includes;
    const std::uint64_t count = in_.varint();
    budget_.reserve(includes, in_.reserve_hint(count, 2));
    for (std::uint64_t i = 0; i < count; ++i) {
      // Both indexes are read before either is looked up.
      const std::uint64_t path = in_.varint();
      const std::uint64_t alias = in_.varint();
      budget_.make_room(includes);
      includes.push_back({copy(path), copy(alias)});
    }
    return includes;
  }

 private:
  // A container being filled: members still to read, the key it takes in its own parent, and
  // the reserved slots not yet filled.
  struct Open {
    Value value;
    std::uint64_t left;
    std::string key;
    std::size_t reserved;
  };

  Value scalar(std::uint8_t tag) {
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
      case 0x08:
        return Value(Secret{text()});
      default: {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", tag);
        fail(std::string("unknown type tag: 0x") + hex);
      }
    }
  }

  // Room is reserved for no more members than the rest of the body can hold beside the members
  // already reserved for (a body byte per element, two per member), so that containers nested in
  // each other cannot reserve the same bytes over and over. Returns the slots reserved.
  std::size_t array(std::uint64_t count, Value& out) {
    Array array;
    const std::size_t reserved = in_.reserve_hint(count, 1, unfilled_bytes_);
    budget_.reserve(array, reserved);
    unfilled_bytes_ += reserved;
    out = Value(std::move(array));
    return reserved;
  }

  std::size_t object(std::uint64_t count, Value& out) {
    Object object;
    const std::size_t reserved = in_.reserve_hint(count, 2, unfilled_bytes_);
    budget_.charge(sizeof(Object) + binary::ALLOCATION_OVERHEAD);
    budget_.reserve_map(object, reserved);
    unfilled_bytes_ += 2 * reserved;
    out = Value(std::move(object));
    return reserved;
  }

  void add(Open& parent, std::string&& key, Value&& member) {
    if (Array* array = parent.value.if_array()) {
      budget_.make_room(*array);
      array->push_back(std::move(member));
      if (parent.reserved > 0) unfilled_bytes_ -= 1;
    } else {
      // A key that repeats replaces the earlier member.
      insert(parent.value.as_object(), std::move(key), std::move(member));
      if (parent.reserved > 0) unfilled_bytes_ -= 2;
    }
    // At most `left` members arrive and no more slots than members were reserved, so every
    // reserved slot is accounted for by the time the container is finished.
    if (parent.reserved > 0) --parent.reserved;
  }

  template <class M, class T>
  void insert(M& map, std::string&& key, T&& item) {
    budget_.make_room_map(map);
    map.insert_or_assign(std::move(key), std::forward<T>(item));
  }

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
    budget_.charge_text(s);
    return std::string(s);
  }

  std::string text() { return copy(in_.varint()); }

  std::vector<std::string> texts() {
    const std::uint64_t count = in_.varint();
    std::vector<std::string> out;
    budget_.reserve(out, in_.reserve_hint(count, 1));
    for (std::uint64_t i = 0; i < count; ++i) {
      std::string item = text();
      budget_.make_room(out);
      out.push_back(std::move(item));
    }
    return out;
  }

  BodyReader& in_;
  const StringTableReader& table_;
  DecodeBudget& budget_;
  // Body bytes that the reserved but unfilled slots of open containers will take at least.
  std::uint64_t unfilled_bytes_ = 0;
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
    // Every text the tree holds is written at least once when it is decompiled, so the texts
    // copied out of the table are held to the decompiled-text bound as they are decoded.
    DecodeBudget budget(max_decompiled_text_bytes(declared), decompiled_text_too_large(declared));
    const StringTableReader table(in, budget);
    Decoder decoder(in, table, budget);
    doc.root = decoder.value();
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
  out.body_size = declared;
  return out;
}

}  // namespace kivo
