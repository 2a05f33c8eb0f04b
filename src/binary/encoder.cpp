// The compiler: a ParseResult to image bytes.
#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "deflate.hpp"
#include "image_tree.hpp"
#include "kivo/binary.hpp"
#include "string_table.hpp"
#include "value_view.hpp"
#include "varint.hpp"

namespace kivo {
namespace {

using binary::MAX_VARINT_BYTES;
using binary::StringTable;
using binary::TextId;
using binary::TextIds;

// The image's size field is 32 bits wide.
constexpr std::uint64_t MAX_BODY_BYTES = std::numeric_limits<std::uint32_t>::max();

// Most encoded bodies are small; the buffer grows from here.
constexpr std::size_t INITIAL_BODY_CAPACITY = 1024;

// Bytes written at a cursor after those `out` holds. PERF: room is made once per value, not byte by
// byte as `push_back` does. `finish` leaves `out` holding what was written.
class ByteSink {
 public:
  explicit ByteSink(std::string& out) : out_(out), at_(out.data() + out.size()), end_(at_) {}
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void byte(std::uint8_t b) {
    *room(1) = static_cast<char>(b);
    ++at_;
  }
  // A byte and a varint, as a tag and its count or index.
  [[gnu::always_inline]] void tagged(std::uint8_t b, std::uint64_t value) {
    char* at = room(1 + MAX_VARINT_BYTES);
    at[0] = static_cast<char>(b);
    if (value < 0x80) {
      at[1] = static_cast<char>(value);
      at_ = at + 2;
    } else {
      at_ = binary::put_varint(at + 1, value);
    }
  }
  void varint(std::uint64_t value) { at_ = binary::put_varint(room(MAX_VARINT_BYTES), value); }
  void tagged_float64(std::uint8_t b, double value) {
    char* at = room(9);
    *at++ = static_cast<char>(b);
    at_ = binary::put_float64(at, value);
  }
  void float64(double value) { at_ = binary::put_float64(room(8), value); }
  void finish() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

 private:
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) [[unlikely]] {
      grow(n);
    }
    return at_;
  }
  // Room a page or so ahead, so that memory reserved and not written is not used.
  [[gnu::noinline]] void grow(std::size_t n) {
    const auto used = static_cast<std::size_t>(at_ - out_.data());
    if (used + n > out_.capacity()) {
      out_.reserve(std::max({used + n, 2 * out_.capacity(), INITIAL_BODY_CAPACITY}));
    }
    out_.resize(std::min(out_.capacity(), used + std::max(n, kGrowBytes)));
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  static constexpr std::size_t kGrowBytes = 4096;

  std::string& out_;
  char* at_;
  char* end_;
};

// Entries of a map in ascending byte order of their keys.
template <class T>
std::vector<const std::pair<std::string, T>*> by_key(const Map<T>& map) {
  std::vector<const std::pair<std::string, T>*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// A text of a tree as the tree gives it, and its characters: a `Value` tree gives the characters,
// an image tree the text's id.
template <class Tree>
struct TreeText {
  using type = std::string_view;
};
template <>
struct TreeText<binary::ImageTree> {
  using type = TextId;
};
std::string_view spelled(const ValueView&, std::string_view text) {
  return text;
}
std::string_view spelled(const binary::ImageTree& tree, TextId text) {
  return tree.spelled(text);
}

// Depth-first: a text or secret enters its text (a secret its redaction), an object each key
// before walking that member's value, in the object's own order.
template <class Tree>
void collect(StringTable& table, const Tree& tree, typename Tree::Node v) {
  switch (tree.tag(v)) {
    case Tag::String:
      table.enter(tree.text(v));
      break;
    case Tag::Secret:
      table.enter(kSecretRedaction);
      break;
    case Tag::Array:
      tree.for_each_element(v, [&](typename Tree::Node element) { collect(table, tree, element); });
      break;
    case Tag::Object:
      tree.for_each_entry(v, [&](auto key, typename Tree::Node member) {
        table.enter(key);
        collect(table, tree, member);
      });
      break;
    default:
      break;
  }
}

template <class Tree>
class Encoder {
  using Node = typename Tree::Node;
  using Text = typename TreeText<Tree>::type;

 public:
  Encoder(std::string& out, StringTable& table, const Tree& tree)
      : out_(out), table_(table), tree_(tree) {}
  // Leaves the output holding what was written.
  void finish() { out_.finish(); }

  // The index of `s`; with `Enter` the text enters the table first if it is new.
  template <bool Enter = false, class T>
  std::uint32_t index(T s) {
    return Enter ? table_.enter(s) : table_.index(s);
  }
  template <bool Enter = false, class T>
  void text(T s) {
    out_.varint(index<Enter>(s));
  }

  // `v` encoded. With `Enter`, its texts enter the table on the way, in the order `collect`
  // gives them. PERF: one walk and one table lookup per text; only an object whose members are
  // out of key order is collected first and then encoded with lookups.
  template <bool Enter = false>
  void value(Node v) {
    switch (tree_.tag(v)) {
      case Tag::Null:
        out_.byte(0x00);
        break;
      case Tag::Bool:
        out_.byte(tree_.boolean(v) ? 0x02 : 0x01);
        break;
      case Tag::Int:
        out_.tagged(0x03, binary::zigzag_encode(tree_.integer(v)));
        break;
      case Tag::Float:
        out_.tagged_float64(0x04, tree_.real(v));
        break;
      case Tag::String:
        out_.tagged(0x05, index<Enter>(tree_.text(v)));
        break;
      case Tag::Array:
        out_.tagged(0x06, tree_.size(v));
        tree_.for_each_element(v, [&](Node element) { value<Enter>(element); });
        break;
      case Tag::Object:
        out_.tagged(0x07, tree_.size(v));
        if (Enter && in_key_order(v)) {
          tree_.for_each_entry(v, [&](Text key, Node member) {
            text<Enter>(key);
            value<Enter>(member);
          });
          break;
        }
        if (Enter) collect(table_, tree_, v);
        for (const Member& member : sorted(v)) {
          text(member.key);
          value(member.node);
        }
        break;
      case Tag::Secret:
        // The secret's own text never enters an image; readers see the redaction.
        out_.tagged(0x08, index<Enter>(kSecretRedaction));
        break;
    }
  }

  void texts(const std::vector<std::string>& list) {
    out_.varint(list.size());
    for (const std::string& s : list) text(std::string_view(s));
  }

  void constraints(const Constraints& c) {
    std::uint8_t flags = 0;
    if (c.min) flags |= 0x01;
    if (c.max) flags |= 0x02;
    if (c.type) flags |= 0x04;
    if (c.required) flags |= 0x08;
    if (c.readonly) flags |= 0x10;
    if (c.pattern) flags |= 0x20;
    if (c.enum_values) flags |= 0x40;
    out_.byte(flags);
    if (c.min) out_.float64(*c.min);
    if (c.max) out_.float64(*c.max);
    if (c.type) text(std::string_view(*c.type));
    if (c.pattern) text(std::string_view(*c.pattern));
    if (c.enum_values) texts(*c.enum_values);
  }

  void metadata(const Metadata& metadata) {
    out_.varint(metadata.size());
    for (const auto* path : by_key(metadata)) {
      text(std::string_view(path->first));
      out_.varint(path->second.size());
      for (const auto* key : by_key(path->second)) {
        const Meta& meta = key->second;
        text(std::string_view(key->first));
        texts(meta.markers);
        texts(meta.args);
        out_.byte(meta.type_hint ? 1 : 0);
        if (meta.type_hint) text(std::string_view(*meta.type_hint));
        out_.byte(meta.constraints ? 1 : 0);
        if (meta.constraints) constraints(*meta.constraints);
      }
    }
  }

  void includes(const std::vector<IncludeDirective>& includes) {
    out_.varint(includes.size());
    for (const IncludeDirective& include : includes) {
      text(std::string_view(include.path));
      text(std::string_view(include.alias));
    }
  }

 private:
  struct Member {
    std::string_view spelled;
    Text key;
    Node node;
  };

  // Whether the members of `object` come in ascending byte order of their keys.
  bool in_key_order(Node object) const {
    if constexpr (std::is_same_v<Tree, binary::ImageTree>) {
      return tree_.in_key_order(object);  // known as the tree was built
    } else {
      bool ordered = true;
      std::string_view previous;
      bool first = true;
      tree_.for_each_entry(object, [&](Text key, Node) {
        if (!first && !binary::text_before(previous, key)) ordered = false;
        previous = key;
        first = false;
      });
      return ordered;
    }
  }

  // The members of `object` in ascending byte order of their keys.
  std::vector<Member> sorted(Node object) const {
    std::vector<Member> entries;
    entries.reserve(tree_.size(object));
    tree_.for_each_entry(object, [&](Text key, Node member) {
      entries.push_back({spelled(tree_, key), key, member});
    });
    std::sort(entries.begin(), entries.end(),
              [](const Member& a, const Member& b) { return a.spelled < b.spelled; });
    return entries;
  }

  ByteSink out_;
  StringTable& table_;
  const Tree& tree_;
};

void collect_metadata(StringTable& table, const ParseResult& result) {
  const auto enter = [&](std::string_view text) { table.enter(text); };
  for (const auto& [path, keys] : result.metadata) {
    enter(path);
    for (const auto& [key, meta] : keys) {
      enter(key);
      for (const std::string& marker : meta.markers) enter(marker);
      for (const std::string& arg : meta.args) enter(arg);
      if (meta.type_hint) enter(*meta.type_hint);
      if (const auto& c = meta.constraints) {
        if (c->type) enter(*c->type);
        if (c->pattern) enter(*c->pattern);
        if (c->enum_values) {
          for (const std::string& v : *c->enum_values) enter(v);
        }
      }
    }
  }
  for (const IncludeDirective& include : result.includes) {
    enter(include.path);
    enter(include.alias);
  }
}

BinaryError too_large(std::uint64_t bytes) {
  return {"document too large for a .kivob image: body of " + std::to_string(bytes) +
          " bytes exceeds the limit of " + std::to_string(MAX_BODY_BYTES) + " bytes"};
}

// The image of `result` whose root is `root_node` of `tree`, whose texts have their ids in the
// table of `buffers`. The buffers come empty or as an earlier image left them.
template <class Tree>
std::variant<std::string, BinaryError> encode(const Tree& tree, typename Tree::Node root_node,
                                              binary::BodyBuffers& buffers,
                                              const ParseResult& result, bool resolved, int level) {
  const bool with_metadata = !resolved && !result.metadata.empty();
  StringTable& table = buffers.table;
  std::string& root = buffers.root;
  std::string& body = buffers.body;
  table.clear();
  root.clear();
  body.clear();

  // The root is encoded first, as its walk fills the table that comes before it in the body.
  Encoder root_encoder(root, table, tree);
  root_encoder.template value</*Enter=*/true>(root_node);
  root_encoder.finish();
  if (with_metadata) collect_metadata(table, result);
  // Every entry costs at least one body byte, so a larger table cannot fit either.
  if (table.size() > MAX_BODY_BYTES) return too_large(table.size());

  table.write(body);
  body += root;
  if (with_metadata) {
    Encoder encoder(body, table, tree);
    encoder.metadata(result.metadata);
    encoder.includes(result.includes);
    encoder.finish();
  }
  if (body.size() > MAX_BODY_BYTES) return too_large(body.size());

  const std::uint8_t flags = (result.active ? KIVOB_ACTIVE : 0) | (result.lock ? KIVOB_LOCK : 0) |
                             (with_metadata ? KIVOB_METADATA : 0) |
                             (resolved ? KIVOB_RESOLVED : 0) | (result.tool ? KIVOB_TOOL : 0) |
                             (result.schema ? KIVOB_SCHEMA : 0) | (result.llm ? KIVOB_LLM : 0);
  std::string image;
  image.append(KIVOB_MAGIC);
  image.push_back(static_cast<char>(KIVOB_VERSION));
  image.push_back(static_cast<char>(flags));
  for (int shift = 0; shift < 32; shift += 8) {
    image.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
  }
  binary::deflate_raw(body, image, level);
  return image;
}

}  // namespace

std::variant<std::string, BinaryError> compile(const ParseResult& result, bool resolved,
                                               int level) {
  TextIds ids;
  binary::BodyBuffers buffers(ids);
  return encode(ValueView{}, &result.root, buffers, result, resolved, level);
}

namespace binary {

std::variant<std::string, BinaryError> compile(ImageScratch& scratch, const ParseResult& result,
                                               int level) {
  return encode(std::as_const(scratch.tree), scratch.tree.root_node(), scratch.buffers, result,
                /*resolved=*/false, level);
}

}  // namespace binary

}  // namespace kivo
