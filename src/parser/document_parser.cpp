// The document parser writing into a `Value` tree, and the helpers of the parser template.
#include "kivo/tree_builder.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace kivo {

namespace parser_detail {

bool reads_as_hint(std::string_view text, std::string_view hint) {
  if (hint == "int") {
    std::int64_t n = 0;
    return read_int(text, &n);
  }
  if (hint == "float") {
    double x = 0;
    return read_float(text, &x);
  }
  if (hint == "bool") {
    const std::string_view t = trim(text);
    return t == "true" || t == "false";
  }
  return true;
}

}  // namespace parser_detail

namespace {

inline constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

// Stores parsed values into the `Value` tree under `root`.
class ValueTree {
 public:
  using ObjectRef = Object*;
  using ArrayRef = Array*;

  // Lookups of an open list's key are by position: a key keeps its position in an ordered map
  // (nothing is ever erased), so after one search per object the key is reached without hashing
  // or comparing it again, which keeps a long list key from costing its length on every item.
  struct ListKey {
    std::size_t hash;            // KeyHash of the key
    std::size_t slot = kNoSlot;  // position of the key in the object holding the list
    // Positions of the key in other objects that item entries were resolved against.
    std::unordered_map<const Object*, std::size_t> elsewhere;
  };

  explicit ValueTree(Object& root) : root_(&root) {}

  ObjectRef root() const { return root_; }

  // Stores `value` under `key`, in place of an existing value (`*replaced`). Returns the stored
  // object when `value` is one, else null.
  ObjectRef store(ObjectRef holder, std::string_view key, Value value, bool* replaced) {
    auto [it, inserted] = holder->insert_or_assign(std::string(key), std::move(value));
    *replaced = !inserted;
    // A replaced value may have held objects remembered below.
    if (!inserted) last_made_.fill({});
    return it.value().if_object();
  }

  ObjectRef store(ObjectRef holder, std::string_view key, const ScalarView& value, bool* replaced) {
    if (value.tag == Tag::Object) {
      // The previous sibling when it is an object of several members, else the object made last
      // under the same key.
      const Value* sibling = holder->empty() ? nullptr : &holder->back().second;
      const Object* model = sibling != nullptr ? sibling->if_object() : nullptr;
      const std::size_t hash = KeyHash{}(key);
      LastMade& last = last_made_[hash % last_made_.size()];
      if ((model == nullptr || model->size() < 2) && last.object != nullptr && last.hash == hash) {
        model = last.object;
      }
      const ObjectRef object = store(holder, key, Value(object_like(model)), replaced);
      last = {hash, object};
      return object;
    }
    return store(holder, key, to_value(value), replaced);
  }

  ListKey list_key(std::string_view key) const { return ListKey{KeyHash{}(key), kNoSlot, {}}; }

  // Called after a replacement: remembered objects may have been freed.
  void forget_objects(ListKey& lookup) const { lookup.elsewhere.clear(); }

  // The array under the list's key in `holder` (created when the key is missing), or null when
  // the key holds something else.
  ArrayRef list_in_holder(ObjectRef holder, std::string_view key, ListKey& lookup) {
    if (lookup.slot == kNoSlot) {
      auto found = holder->find(key, lookup.hash);
      if (found == holder->end()) found = holder->insert({std::string(key), Value(Array{})}).first;
      lookup.slot = static_cast<std::size_t>(found - holder->begin());
    }
    return holder->nth(lookup.slot).value().if_array();
  }

  std::size_t size(ArrayRef items) const { return items->size(); }

  void append(ArrayRef items, const ScalarView& value) { items->push_back(value.to_value()); }

  // Appends the object {key: value} and returns it.
  ObjectRef append_entry(ArrayRef items, std::string_view key, const ScalarView& value) {
    return append_entry(items, key, to_value(value));
  }
  ObjectRef append_entry(ArrayRef items, std::string_view key, Value value) {
    Object entry = object_like(items->empty() ? nullptr : &items->back());
    entry.insert({std::string(key), std::move(value)});
    items->push_back(Value(std::move(entry)));
    return &items->back().as_object();
  }

  // The object at `index` of the array under the list's key in `parent`, or null.
  ObjectRef item_object(ObjectRef parent, std::string_view key, ListKey& lookup,
                        std::size_t index) {
    if (parent == nullptr) return nullptr;
    auto known = lookup.elsewhere.find(parent);
    if (known == lookup.elsewhere.end()) {
      // A missing key is not remembered: it may be added later.
      const auto found = parent->find(key, lookup.hash);
      if (found == parent->end()) return nullptr;
      known =
          lookup.elsewhere.emplace(parent, static_cast<std::size_t>(found - parent->begin())).first;
    }
    Array* items = parent->nth(known->second).value().if_array();
    if (items == nullptr || index >= items->size()) return nullptr;
    return (*items)[index].if_object();
  }

 private:
  // PERF: an empty object with room for as many members as `model` has: objects side by side (the
  // entries of a map, the items of a list), and objects under the same key in those entries, mostly
  // have the same members, and one made at its size is filled without growing step by step. The
  // room is bounded, and each object is the model of at most one other (its next sibling, or the
  // next object made under its key), so the room stays in proportion to the text.
  static Object object_like(const Value* sibling) {
    return object_like(sibling != nullptr ? sibling->if_object() : nullptr);
  }
  static Object object_like(const Object* model) {
    Object object;
    if (model != nullptr && model->size() > 1) {
      object.reserve(std::min<std::size_t>(model->size(), 64));
    }
    return object;
  }

  // A scalar, or an empty container given by its tag.
  static Value to_value(const ScalarView& value) {
    if (value.tag == Tag::Object) return Value(Object{});
    if (value.tag == Tag::Array) return Value(Array{});
    return value.to_value();
  }

  Object* root_;
  // The object made last under each key (by hash slot), a model for the next object made under
  // the same key elsewhere (the same section of the next entry of a map); cleared whenever a
  // value is replaced, which may free one of them.
  struct LastMade {
    std::size_t hash = 0;
    const Object* object = nullptr;
  };
  std::array<LastMade, 16> last_made_{};
};

}  // namespace

ParseResult parse_with(std::string_view text, bool directives) {
  ParseResult result;
  ValueTree tree(result.root.as_object());
  parse_into(text, directives, tree, result);
  if (result.refused) {
    std::string why = std::move(*result.refused);
    result = ParseResult{};
    result.refused = std::move(why);
  }
  return result;
}

}  // namespace kivo
