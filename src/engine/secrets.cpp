#include "engine/secrets.hpp"

#include <algorithm>

#include "engine/value_text.hpp"

namespace kivo {

namespace {

bool has_secret_marker(const Meta& meta) {
  constexpr std::string_view kSecret = "secret";
  for (const std::string& marker : meta.markers) {
    if (marker == kSecret) return true;
  }
  return false;
}

// Applies `redact_member` to the member named by the dotted `rest` below `value`. List items are
// filed under the list's own path, so every object item of a list is entered with the same rest.
// Recursion is bounded by the segments of a metadata path, which the parser's nesting bounds.
void redact_below(Value& value, std::string_view rest) {
  if (Array* items = value.if_array()) {
    for (Value& item : *items) {
      if (item.is_object()) redact_below(item, rest);
    }
    return;
  }
  Object* members = value.if_object();
  if (members == nullptr) return;
  const std::size_t dot = rest.find('.');
  auto it = members->find(rest.substr(0, dot));
  if (it == members->end()) return;
  if (dot == std::string_view::npos) {
    it.value() = to_secret(it->second);
  } else {
    redact_below(it.value(), rest.substr(dot + 1));
  }
}

}  // namespace

void SecretKeys::add(std::string_view object_path, std::string_view key, const Meta& meta) {
  if (has_secret_marker(meta)) paths_.push_back(full_key_path(object_path, key));
}

void SecretKeys::finish() {
  std::sort(paths_.begin(), paths_.end());
}

bool SecretKeys::contains(std::string_view full_path) const {
  return !paths_.empty() && std::binary_search(paths_.begin(), paths_.end(), full_path);
}

void SecretKeys::redact(Value& copy, std::string_view full_path) const {
  if (paths_.empty()) return;
  if (contains(full_path)) {
    copy = to_secret(copy);
    return;
  }
  if (!copy.is_object() && !copy.is_array()) return;
  // The secret keys below `full_path` sort together, right after "full_path.".
  std::string prefix(full_path);
  prefix += '.';
  for (auto it = std::lower_bound(paths_.begin(), paths_.end(), prefix);
       it != paths_.end() && it->starts_with(prefix); ++it) {
    redact_below(copy, std::string_view(*it).substr(prefix.size()));
  }
}

std::string full_key_path(std::string_view object_path, std::string_view key) {
  std::string full(object_path);
  if (!full.empty()) full += '.';
  full += key;
  return full;
}

Value to_secret(const Value& value) {
  if (value.is_secret()) return value;
  return Value(Secret{value_to_string(value)});
}

}  // namespace kivo
