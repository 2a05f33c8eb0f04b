#include "engine/validation.hpp"

#include "engine/value_text.hpp"
#include "kivo/detail/constraint_check.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

// Walks stop here. Trees come from a walk that cuts objects at 512 levels plus documents that
// markers stored into them; the bound keeps the recursion off the end of the stack.
constexpr std::size_t kMaxValidateDepth = 4096;

std::string quoted_key(std::string_view prefix, std::string_view key) {
  std::string out(prefix);
  out += '\'';
  out += key;
  out += '\'';
  return out;
}

void fail(Object& map, std::string_view key, std::string text) {
  map.insert_or_assign(std::string(key), Value(std::move(text)));
}

bool is_error_text(const Value& value) {
  const std::string* text = value.if_string();
  return text != nullptr &&
         (text->starts_with("CONSTRAINT_ERR:") || text->starts_with("TYPE_ERR:"));
}

bool hint_accepts(std::string_view hint, const Value& value) {
  if (hint == "int") return value.is_int();
  if (hint == "float") return value.is_int() || value.is_float();
  if (hint == "bool") return value.is_bool();
  if (hint == "string") return value.is_string() || value.is_secret();
  if (hint == "array") return value.is_array();
  if (hint == "object") return value.is_object();
  return true;
}

const ConstraintStyle kEngineStyle{.prefix = "CONSTRAINT_ERR: ",
                                   .quote = '\'',
                                   .null_ends_checks = false,
                                   .nan_breaks_bounds = false,
                                   .number_text = format_number};

// Checks one key of `map`; the pattern, if any, is searched through `slot` of `patterns`.
void check_key(Object& map, std::string_view key, const Constraints& c, CompiledPatterns& patterns,
               std::size_t slot) {
  auto it = map.find(key);
  const ScalarView value = it == map.end() ? ScalarView{} : ScalarView::of(it->second);
  auto message =
      first_violation(c, key, it == map.end() ? nullptr : &value, kEngineStyle, patterns, slot);
  if (message) fail(map, key, std::move(*message));
}

template <class Visit>
void walk_objects(Value& value, std::size_t depth, const Visit& visit) {
  Object* object = value.if_object();
  if (object == nullptr || depth >= kMaxValidateDepth) return;
  visit(*object);
  for (auto it = object->begin(); it != object->end(); ++it) {
    Value& child = it.value();
    if (child.is_object()) {
      walk_objects(child, depth + 1, visit);
    } else if (Array* items = child.if_array()) {
      for (Value& item : *items) {
        if (item.is_object()) walk_objects(item, depth + 1, visit);
      }
    }
  }
}

}  // namespace

void validate_constraints(Object& map, std::string_view key, const Constraints& c) {
  CompiledPatterns patterns;
  check_key(map, key, c, patterns, 0);
}

void validate_field_constraints(Value& value, const ConstraintTable& table) {
  if (table.empty()) return;
  // Each entry's pattern is compiled once for the whole walk.
  CompiledPatterns patterns;
  walk_objects(value, 0, [&](Object& object) {
    // Checks touch only their own key, so the map is not rehashed under the iteration except by
    // replacing values of existing keys.
    for (auto it = object.begin(); it != object.end(); ++it) {
      auto entry = table.find(it->first);
      if (entry == table.end() || is_error_text(it->second)) continue;
      const auto slot = static_cast<std::size_t>(entry - table.begin());
      check_key(object, it->first, entry->second, patterns, slot);
    }
  });
}

void validate_field_types(Value& value, const TypeHintTable& table) {
  if (table.empty()) return;
  walk_objects(value, 0, [&](Object& object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      auto hint = table.find(it->first);
      if (hint == table.end() || hint_accepts(hint->second, it->second)) continue;
      it.value() = Value("TYPE_ERR: " + quoted_key("", it->first) + " expected " + hint->second +
                         " but got " + std::string(type_name(it->second)));
    }
  });
}

}  // namespace kivo
