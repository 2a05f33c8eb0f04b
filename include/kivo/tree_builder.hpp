// Parsing KIVO text into a tree of the caller's own kind: the document parser decides what goes
// where, a tree builder stores it. The core builds `Value` trees this way (`parse_with`) and the
// canonical JSON text; a binding builds its language's objects in the same single pass.
#pragma once

#include <concepts>
#include <cstddef>
#include <string_view>
#include <utility>

#include "kivo/detail/document_parser.hpp"
#include "kivo/document.hpp"
#include "kivo/parser.hpp"
#include "kivo/value.hpp"

namespace kivo {

// What the parser asks of a tree. `ObjectRef` and `ArrayRef` are handles of stored objects and
// arrays that stay valid while the tree grows; `ListKey` is the builder's memo of the key of the
// list being read. Any member may throw to abandon the parse.
template <class T, class ObjectRef = typename T::ObjectRef, class ArrayRef = typename T::ArrayRef,
          class ListKey = typename T::ListKey>
concept TreeBuilder = requires(T& tree, ObjectRef object, ArrayRef items, ListKey& lookup,
                               std::string_view key, const ScalarView& scalar, Value value,
                               bool* replaced, std::size_t index) {
  // The root object.
  { tree.root() } -> std::convertible_to<ObjectRef>;
  // Stores a scalar or a value under `key` in `object`, replacing what was there (`*replaced`);
  // returns the stored object when the value is one, else a null handle. A `ScalarView` tagged
  // Object or Array stands for an empty one (`parser_detail::kEmptyObject`, `kEmptyArray`).
  { tree.store(object, key, scalar, replaced) } -> std::convertible_to<ObjectRef>;
  { tree.store(object, key, std::move(value), replaced) } -> std::convertible_to<ObjectRef>;
  // The memo of a list's key, made when the list opens.
  { tree.list_key(key) } -> std::convertible_to<ListKey>;
  // Called after a replacement: objects remembered in the memo may be gone.
  tree.forget_objects(lookup);
  // The array under the list's key in `object` (created when the key is missing), or a null
  // handle when the key holds something else.
  { tree.list_in_holder(object, key, lookup) } -> std::convertible_to<ArrayRef>;
  { tree.size(items) } -> std::convertible_to<std::size_t>;
  tree.append(items, scalar);
  // Appends the object {key: value} and returns it.
  { tree.append_entry(items, key, scalar) } -> std::convertible_to<ObjectRef>;
  { tree.append_entry(items, key, std::move(value)) } -> std::convertible_to<ObjectRef>;
  // The object at `index` of the array under the list's key in `object`, or a null handle.
  { tree.item_object(object, key, lookup, index) } -> std::convertible_to<ObjectRef>;
};

// Parses `text` into `tree`, exactly as `parse_with(text, directives)` parses it into a `Value`
// tree; directives, metadata, limits and a refusal go to `result`, whose root is left alone. A
// refused text leaves `tree` partly filled: callers discard it.
template <TreeBuilder Tree>
void parse_into(std::string_view text, bool directives, Tree& tree, ParseResult& result) {
  parser_detail::DocumentParser<Tree>(text, directives, tree, result).run();
}

}  // namespace kivo
