/*
 * Looks up dotted paths in a value tree, trying the whole path as one top-level key before
 * splitting it at dots.
 */
#include "engine/value_paths.hpp"

namespace kivo {

const Value* deep_find(const Value& root, std::string_view path) {
  const Object* object = root.if_object();
  if (object == nullptr) return nullptr;
  if (auto it = object->find(path); it != object->end()) return &it->second;
  const Value* current = &root;
  while (true) {
    // With root {"a":{"b":1}}, "a.b" is not a top-level key, so "a" and then "b" are looked up and
    // 1 is returned.
    const std::size_t dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    const Object* members = current->if_object();
    if (members == nullptr || members->empty()) return nullptr;
    auto it = members->find(segment);
    if (it == members->end()) return nullptr;
    current = &it->second;
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

std::optional<Value> deep_get(const Value& root, std::string_view path) {
  if (const Value* found = deep_find(root, path)) return *found;
  return std::nullopt;
}

}  // namespace kivo
