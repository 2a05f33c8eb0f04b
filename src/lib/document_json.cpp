// Canonical JSON straight from KIVO text: the document parser fills a light tree (every value a
// node of one vector, keys and scalar text viewing the input), which is then written in one pass
// with each object's keys sorted once. The text is that of `to_json(parse_with(text, true).root)`,
// without building, sorting and freeing a `Value` tree.
#include <algorithm>
#include <cassert>
#include <deque>

#include "kivo/kivo.hpp"
#include "kivo/limits.hpp"
#include "kivo/tree_builder.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

using parser_detail::kEmptyArray;
using parser_detail::kEmptyObject;

// The tree builder of the document parser (see TreeBuilder for what each member does).
class JsonTree {
 public:
  // An object or array by its container index; 0 is none.
  struct Ref {
    std::uint32_t index = 0;
    explicit operator bool() const { return index != 0; }
    bool operator==(const Ref&) const = default;
  };
  using ObjectRef = Ref;
  using ArrayRef = Ref;

  // Where the list's key was found, and the item `item_object` reached last: items are only ever
  // appended and containers never reused, so a later index is walked to from there.
  struct ListKey {
    std::uint32_t member = 0;
    Ref array;
    std::size_t index = 0;
    std::uint32_t item = 0;
  };

  explicit JsonTree(std::size_t text_bytes) : text_bytes_(text_bytes) {
    // Sized for a typical line length so that a small document allocates each vector once.
    const std::size_t nodes = text_bytes / 16 + 8;
    nodes_.reserve(nodes);
    nodes_.emplace_back();  // node 0 ends every chain
    containers_.reserve(text_bytes / 64 + 4);
    containers_.resize(2);  // 0: none, 1: the root object
  }

  Ref root() const { return Ref{1}; }

  Ref store(Ref holder, std::string_view key, const ScalarView& value, bool* replaced) {
    return assign(member(holder, key, replaced), value);
  }

  // The parser hands over scalars, block text and empty containers.
  Ref store(Ref holder, std::string_view key, Value value, bool* replaced) {
    const std::uint32_t node = member(holder, key, replaced);
    return assign(node, own(std::move(value)));
  }

  ListKey list_key(std::string_view) const { return {}; }
  void forget_objects(ListKey&) const {}

  Ref list_in_holder(Ref holder, std::string_view key, ListKey& lookup) {
    if (lookup.member == 0) {
      bool existed = false;
      lookup.member = member(holder, key, &existed);
      if (!existed) assign(lookup.member, kEmptyArray);
    }
    const Node& node = nodes_[lookup.member];
    return node.tag == Tag::Array ? Ref{node.container} : Ref{};
  }

  std::size_t size(Ref items) const { return containers_[items.index].size; }

  void append(Ref items, const ScalarView& value) { assign(new_child(items, {}), value); }

  // Appends the object {key: value} and returns it.
  Ref append_entry(Ref items, std::string_view key, const ScalarView& value) {
    const Ref entry = assign(new_child(items, {}), kEmptyObject);
    bool replaced = false;
    assign(member(entry, key, &replaced), value);
    return entry;
  }
  Ref append_entry(Ref items, std::string_view key, Value value) {
    return append_entry(items, key, own(std::move(value)));
  }

  Ref item_object(Ref parent, std::string_view key, ListKey& lookup, std::size_t index) {
    if (!parent) return {};
    const std::uint32_t found = find(parent, key);
    if (found == 0 || nodes_[found].tag != Tag::Array) return {};
    const Ref items{nodes_[found].container};
    const Container& list = containers_[items.index];
    if (index >= list.size) return {};
    if (lookup.array != items || lookup.index > index || lookup.item == 0) {
      lookup = {lookup.member, items, 0, list.first};
    }
    for (; lookup.index < index; ++lookup.index) lookup.item = nodes_[lookup.item].next;
    const Node& item = nodes_[lookup.item];
    return item.tag == Tag::Object ? Ref{item.container} : Ref{};
  }

  std::string json() {
    std::string out;
    out.reserve(text_bytes_ + text_bytes_ / 4 + 16);  // quotes and commas for line feeds
    write_object(out, root(), 0);
    return out;
  }

 private:
  // One value: a member of an object (with its key) or an item of an array.
  struct Node {
    const char* key = nullptr;
    std::uint32_t key_size = 0;
    std::uint32_t next = 0;  // the next member or item; 0 ends the chain
    Tag tag = Tag::Null;
    bool boolean = false;
    std::uint32_t text_size = 0;
    union {
      const char* text = nullptr;
      std::int64_t integer;
      double number;
      std::uint32_t container;  // Array, Object
    };

    std::string_view key_view() const { return {key, key_size}; }
  };

  struct Container {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t size = 0;
  };

  // A member of a large object in the key index: the object, the member node and 32 bits of the
  // key's hash.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t holder = 0;
    std::uint32_t node = 0;  // 0: empty
  };

  // Objects up to this many members are searched member by member; larger ones go through the
  // key index, which most documents then never touch.
  static constexpr std::uint32_t kScanned = 12;

  static std::uint32_t hash_of(Ref holder, std::string_view key) {
    return static_cast<std::uint32_t>((KeyHash{}(key) ^ (holder.index * 0x9E3779B97F4A7C15ull)) >>
                                      32);
  }

  // The slot holding `key` of `holder`, or the empty slot where it would go.
  Slot& slot_for(Ref holder, std::string_view key, std::uint32_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.node == 0) return slot;
      if (slot.hash == hash && slot.holder == holder.index && nodes_[slot.node].key_view() == key) {
        return slot;
      }
    }
  }

  // The member node of `key` in `holder`, or 0.
  std::uint32_t find(Ref holder, std::string_view key) {
    const Container& object = containers_[holder.index];
    if (object.size > kScanned) return slot_for(holder, key, hash_of(holder, key)).node;
    for (std::uint32_t i = object.first; i != 0; i = nodes_[i].next) {
      if (nodes_[i].key_view() == key) return i;
    }
    return 0;
  }

  // The member node of `key` in `holder`, added at the end when the key is new.
  std::uint32_t member(Ref holder, std::string_view key, bool* existed) {
    const std::uint32_t found = find(holder, key);
    *existed = found != 0;
    if (found != 0) return found;
    const std::uint32_t added = new_child(holder, key);
    const Container& object = containers_[holder.index];
    if (object.size == kScanned + 1) {
      for (std::uint32_t i = object.first; i != 0; i = nodes_[i].next) index(holder, i);
    } else if (object.size > kScanned + 1) {
      index(holder, added);
    }
    return added;
  }

  void index(Ref holder, std::uint32_t node) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    ++used_;
    const std::string_view key = nodes_[node].key_view();
    const std::uint32_t hash = hash_of(holder, key);
    slot_for(holder, key, hash) = {hash, holder.index, node};
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(slots_.size() * 2, 64));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.node == 0) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].node != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::uint32_t new_child(Ref parent, std::string_view key) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    Node& node = nodes_.emplace_back();
    node.key = key.data();
    node.key_size = static_cast<std::uint32_t>(key.size());
    Container& holder = containers_[parent.index];
    if (holder.last != 0) {
      nodes_[holder.last].next = index;
    } else {
      holder.first = index;
    }
    holder.last = index;
    ++holder.size;
    return index;
  }

  // Sets the value of `index` (a replaced container is left behind unreachable). Returns the new
  // object when the value is one.
  Ref assign(std::uint32_t index, const ScalarView& value) {
    Node& node = nodes_[index];
    node.tag = value.tag;
    switch (value.tag) {
      case Tag::String:
        node.text = value.text.data();
        node.text_size = static_cast<std::uint32_t>(value.text.size());
        return {};
      case Tag::Int:
        node.integer = value.integer;
        return {};
      case Tag::Float:
        node.number = value.number;
        return {};
      case Tag::Bool:
        node.boolean = value.boolean;
        return {};
      case Tag::Array:
      case Tag::Object:
        node.container = static_cast<std::uint32_t>(containers_.size());
        containers_.emplace_back();
        return value.tag == Tag::Object ? Ref{node.container} : Ref{};
      default:
        return {};
    }
  }

  // The scalar of a value the parser made, its text kept here.
  ScalarView own(Value value) {
    if (value.is_string())
      return ScalarView::of_text(owned_.emplace_back(std::move(value.as_string())));
    assert((!value.is_array() || value.as_array().empty()) &&
           (!value.is_object() || value.as_object().empty()));
    return ScalarView::of(value);
  }

  void write(std::string& out, const Node& node, int depth) {
    if (depth > MAX_NESTING_DEPTH) {
      out += "null";
      return;
    }
    switch (node.tag) {
      case Tag::String:
        append_json_string(out, {node.text, node.text_size});
        return;
      case Tag::Int:
        append_int(out, node.integer);
        return;
      case Tag::Float:
        append_json_float(out, node.number);
        return;
      case Tag::Bool:
        out += node.boolean ? "true" : "false";
        return;
      case Tag::Array: {
        out += '[';
        for (std::uint32_t i = containers_[node.container].first; i != 0; i = nodes_[i].next) {
          if (i != containers_[node.container].first) out += ',';
          write(out, nodes_[i], depth + 1);
        }
        out += ']';
        return;
      }
      case Tag::Object:
        write_object(out, Ref{node.container}, depth);
        return;
      default:
        out += "null";
        return;
    }
  }

  void write_object(std::string& out, Ref object, int depth) {
    // The members are sorted in a stretch of `order_` above the stretches of enclosing objects.
    const std::size_t base = order_.size();
    for (std::uint32_t i = containers_[object.index].first; i != 0; i = nodes_[i].next) {
      order_.push_back(i);
    }
    const auto by_key = [this](std::uint32_t a, std::uint32_t b) {
      return nodes_[a].key_view() < nodes_[b].key_view();
    };
    // Keys written in order, as canonical text has them, need no sort.
    if (!std::is_sorted(order_.begin() + base, order_.end(), by_key)) {
      std::sort(order_.begin() + base, order_.end(), by_key);
    }
    out += '{';
    for (std::size_t i = base; i < order_.size(); ++i) {
      if (i != base) out += ',';
      const Node& member = nodes_[order_[i]];
      append_json_string(out, member.key_view());
      out += ':';
      write(out, member, depth + 1);
    }
    out += '}';
    order_.resize(base);
  }

  std::vector<Node> nodes_;
  std::vector<Container> containers_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::deque<std::string> owned_;     // block text and typed strings: nodes view them
  std::vector<std::uint32_t> order_;  // members being written, sorted per object
  std::size_t text_bytes_;
};

}  // namespace

std::string document_to_json(std::string_view text, ParseResult& result) {
  JsonTree tree(text.size());
  parse_into(text, true, tree, result);
  if (result.refused) return {};
  return tree.json();
}

}  // namespace kivo
