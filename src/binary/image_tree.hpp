// A document held as the compiler needs it and no more: its values in a few flat pools that are
// freed at once, filled straight by the document parser (a tree builder for `parse_into`).
//
// PERF: compiling a document used to build its `Value` tree, a node and a map per object and a
// string per key, and freeing that tree took about a quarter of `compile`. Here an object is a
// chain of members in one pool, texts are viewed where they lie (or copied once), and nothing is
// freed one by one. Each distinct key or text gets a number as it is read, with one hash lookup;
// members are matched by number, and the encoder finds a text's index in the string table by its
// number instead of hashing the text again. A value replaced by a later line stays in the pools
// unreferenced; each comes from a line of the text, so the pools stay proportional to the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/binary.hpp"
#include "kivo/parser.hpp"
#include "kivo/value.hpp"
#include "string_table.hpp"

namespace kivo::binary {

class ImageTree {
  using Index = std::uint32_t;
  static constexpr Index kNone = static_cast<Index>(-1);

 public:
  // A handle of an object or an array; default-constructed, the null handle.
  struct Ref {
    Index id = kNone;
    explicit operator bool() const { return id != kNone; }
    bool operator==(const Ref&) const = default;
  };
  using ObjectRef = Ref;
  using ArrayRef = Ref;
  // A node of the tree, as the encoder walks it.
  using Node = Index;

  // The object holding an open list, and the member of its key there.
  struct ListKey {
    Index holder = kNone;
    Index member = kNone;
  };

  ImageTree() { reset({}); }
  // Empties the tree, keeping the room of its pools, to be built from `source`: the text being
  // parsed, which outlives the build and the encoding; texts that lie in it are viewed there,
  // others are copied.
  void reset(std::string_view source);
  // Bytes held by the pools.
  std::size_t memory_bytes() const;

  // ---- the tree builder -------------------------------------------------------------------
  ObjectRef root() const { return {0}; }
  ObjectRef store(ObjectRef holder, std::string_view key, const ScalarView& value, bool* replaced);
  ObjectRef store(ObjectRef holder, std::string_view key, const Value& value, bool* replaced);
  ListKey list_key(std::string_view) const { return {}; }
  void forget_objects(ListKey& lookup) const { lookup = {}; }
  ArrayRef list_in_holder(ObjectRef holder, std::string_view key, ListKey& lookup);
  std::size_t size(ArrayRef items) const { return arrays_[items.id].size(); }
  void append(ArrayRef items, const ScalarView& value);
  ObjectRef append_entry(ArrayRef items, std::string_view key, const ScalarView& value);
  ObjectRef append_entry(ArrayRef items, std::string_view key, const Value& value);
  ObjectRef item_object(ObjectRef parent, std::string_view key, ListKey& lookup, std::size_t index);

  // ---- reading, once built ----------------------------------------------------------------
  // Every key and text of the tree has an id in `texts()`, given as the tree was built.
  TextIds& texts() { return texts_; }
  std::string_view spelled(TextId text) const { return texts_.text(text); }
  Node root_node() const { return 0; }
  Tag tag(Node node) const { return nodes_[node].tag; }
  bool boolean(Node node) const { return nodes_[node].boolean; }
  std::int64_t integer(Node node) const { return nodes_[node].integer; }
  double real(Node node) const { return nodes_[node].number; }
  TextId text(Node node) const { return nodes_[node].text; }
  // Whether the members of an object come in ascending byte order of their keys.
  bool in_key_order(Node node) const { return !objects_[nodes_[node].index].unordered; }
  std::size_t size(Node node) const {
    const Entry& n = nodes_[node];
    return n.tag == Tag::Object ? objects_[n.index].size : arrays_[n.index].size();
  }
  template <class F>
  void for_each_element(Node node, F&& f) const {
    for (const Index element : arrays_[nodes_[node].index]) f(element);
  }
  template <class F>
  void for_each_entry(Node node, F&& f) const {
    for (Index m = objects_[nodes_[node].index].first; m != kNone; m = members_[m].next) {
      f(members_[m].key, members_[m].node);
    }
  }

 private:
  // A text is at most MAX_TEXT_BYTES and MAX_LINES lines; each line adds a few nodes and members,
  // and a typed value at most one per byte of its line, so 32-bit indexes cannot run out.
  static_assert(8 * (MAX_TEXT_BYTES + MAX_LINES) < kNone);

  struct Entry {  // a node
    Tag tag = Tag::Null;
    bool boolean = false;
    union {
      std::int64_t integer = 0;
      double number;
      TextId text;
      Index index;  // Object: in objects_; Array: in arrays_
    };
  };
  struct Member {
    TextId key;
    Index node;
    Index next;    // the object's next member, or kNone
    Index object;  // the object holding it
  };
  struct ObjectEntry {
    Index first = kNone, last = kNone, size = 0;
    bool unordered = false;  // a member's key does not come after the one before it
    // A bit per key held, by the key's id modulo 64: a key whose bit is clear is not searched for.
    std::uint64_t keys = 0;
  };
  static std::uint64_t key_bit(TextId key) {
    return std::uint64_t{1} << (static_cast<std::uint32_t>(key) & 63);
  }

  // `text` where it stays while the tree lives: in the source, or copied.
  // Whether `text` lies in the source; a copy of `text` that stays while the tree lives.
  bool in_source(std::string_view text) const;
  std::string_view copied(std::string_view text);
  // The id of `text`. PERF: a text viewed in the source (almost every one) is entered as it is,
  // in one lookup; any other is looked up first and copied only when it is new.
  TextId intern(std::string_view text) {
    if (in_source(text)) return texts_.id(text);
    return texts_.id(text, [this](std::string_view t) { return copied(t); });
  }
  Index add(const ScalarView& value);
  Index add(const Value& value);
  Index add_node(Entry node);
  Index add_object();
  Index add_array();
  // The member of `key` in `object`, or kNone.
  Index find(Index object, TextId key) const;
  std::size_t slot_of(Index object, TextId key) const;
  void index_member(Index member);
  void grow_index();
  // Stores `node` under `key` in `object`; the object stored, or the null handle.
  ObjectRef put(Index object, TextId key, Index node, bool* replaced);
  // Appends the object {key: node} to `items`.
  ObjectRef append_object(ArrayRef items, std::string_view key, Index node);
  ObjectRef object_of(Index node) const {
    return nodes_[node].tag == Tag::Object ? Ref{nodes_[node].index} : Ref{};
  }

  std::string_view source_;
  TextIds texts_;
  std::vector<Entry> nodes_;
  std::vector<Member> members_;
  std::vector<ObjectEntry> objects_;
  // The elements of each array; past `arrays_used_`, lists of an earlier document kept for their
  // room, emptied when used again.
  std::vector<std::vector<Index>> arrays_;
  std::size_t arrays_used_ = 0;
  // Copied texts, in blocks that never move.
  std::vector<std::unique_ptr<char[]>> copies_;
  char* copy_at_ = nullptr;
  std::size_t copy_room_ = 0;
  // Members of the objects too large to search one by one, by object and key: open addressing,
  // member + 1 in a slot, 0 when free.
  std::vector<Index> index_;
  std::size_t indexed_ = 0;
};

// What writing an image body takes besides the tree: the string table and the body's parts.
struct BodyBuffers {
  explicit BodyBuffers(TextIds& ids) : table(ids) {}
  StringTable table;
  std::string root;
  std::string body;
};

// A tree and the buffers to write its image, to be used again for the next document.
struct ImageScratch {
  ImageScratch() : buffers(tree.texts()) {}
  ImageScratch(const ImageScratch&) = delete;
  ImageScratch& operator=(const ImageScratch&) = delete;

  std::size_t memory_bytes() const {
    return tree.memory_bytes() + buffers.table.memory_bytes() + buffers.root.capacity() +
           buffers.body.capacity();
  }

  ImageTree tree;
  BodyBuffers buffers;
};

// The image of a document parsed into `scratch.tree`, whose directives and metadata are in
// `result`, as `compile(result, false, level)` gives it for the same document parsed into a
// `Value` tree. Texts of the metadata enter the tree's ids.
std::variant<std::string, BinaryError> compile(ImageScratch& scratch, const ParseResult& result,
                                               int level);

}  // namespace kivo::binary
