/*
 * Gives marker steps access to the key they work on. Reads go through `value`, which tries the
 * recorded slot before a name lookup. Writes go through `store`, either directly for values
 * already charged or via `set` and `set_copy`, which first ask the run's output budget and, when
 * it refuses, store the budget error and raise `refused`. The chain readers (`has`, `arg`,
 * `rest_after`) scan `meta.markers` and use only the first matching entry.
 */
#include "engine/markers/context.hpp"

#include "engine/typed_values.hpp"
#include "engine/value_paths.hpp"

namespace kivo {

// The entry at position `slot` is used only if its name still equals `key`; a slot out of range or
// holding another key falls back to hashing the name.
Value* MarkerContext::value() const {
  if (slot < map.size()) {
    auto entry = map.nth(slot);
    if (entry->first == key) return &entry.value();
  }
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it.value();
}

// Writes through the existing value when the key is present, so its position in `map` stays the
// same; only an absent key is inserted.
void MarkerContext::store(Value value) {
  if (Value* current = this->value()) {
    *current = std::move(value);
  } else {
    map.insert_or_assign(std::string(key), std::move(value));
  }
}

// The budget error is stored without asking the budget; `apply_markers` sees `refused` and runs no
// further step.
void MarkerContext::refuse() {
  store(output_budget_error());
  refused = true;
}

void MarkerContext::set(Value value) {
  // The value is measured before it is stored, so a refused value never reaches `map`.
  if (!run().take_output(value)) return refuse();
  store(std::move(value));
}

void MarkerContext::set_charged(Value value) {
  store(std::move(value));
}

void MarkerContext::set_copy(const Value& source, std::string_view full_path) {
  if (!run().take_output(source)) return refuse();
  Value copy = source;  // before the write: `source` may live in `map`
  // Redacting the copy by its full path hides secret keys nested inside it, not only the top
  // value.
  doc.secrets.redact(copy, full_path);
  store(std::move(copy));
}

bool MarkerContext::has(std::string_view name) const {
  for (const auto& entry : meta.markers) {
    if (entry == name) return true;
  }
  return false;
}

// Example: for the chain ["replace", "a", "b"], arg("replace", 1) is "b" and arg("replace", 2) is
// nullopt; a later repeat of `name` is never looked at.
std::optional<std::string_view> MarkerContext::arg(std::string_view name, std::size_t n) const {
  const auto& chain = meta.markers;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] != name) continue;
    if (i + 1 + n < chain.size()) return chain[i + 1 + n];
    return std::nullopt;
  }
  return std::nullopt;
}

// Example: ["fallback", "a", "b"] gives "a:b", which rebuilds an argument that itself contained
// colons.
std::optional<std::string> MarkerContext::rest_after(std::string_view name) const {
  const auto& chain = meta.markers;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] != name) continue;
    if (i + 1 == chain.size()) return std::nullopt;
    std::string out = chain[i + 1];
    for (std::size_t k = i + 2; k < chain.size(); ++k) {
      out += ':';
      out += chain[k];
    }
    return out;
  }
  return std::nullopt;
}

Value MarkerContext::typed_text(std::string_view text) const {
  if (meta.type_hint && *meta.type_hint == "string") return Value(text);
  return cast_primitive(text);
}

// A document path wins over a sibling of the same name; the sibling's path is widened with
// `full_key_path` so secret checks see the full key.
Reference find_reference(const MarkerContext& ctx, std::string_view path) {
  if (const Value* found = deep_find(ctx.root(), path)) return {found, std::string(path)};
  auto it = ctx.map.find(path);
  if (it == ctx.map.end()) return {};
  return {&it->second, full_key_path(ctx.path, path)};
}

}  // namespace kivo
