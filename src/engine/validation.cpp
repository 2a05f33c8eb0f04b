#include "engine/validation.hpp"

#include <re2/re2.h>

#include <cmath>

#include "engine/value_text.hpp"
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

bool pattern_matches(const std::string& pattern, const std::string& text) {
  if (pattern.size() > MAX_PATTERN_BYTES) return true;
  RE2::Options options;
  options.set_log_errors(false);  // a pattern that does not compile is skipped silently
  const RE2 re(pattern, options);
  if (!re.ok()) return true;
  return RE2::PartialMatch(text, re);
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
  auto it = map.find(key);
  if (it == map.end()) {
    if (c.required) fail(map, key, quoted_key("CONSTRAINT_ERR: ", key) + " is required");
    return;
  }
  const Value& value = it->second;
  if (c.required && (value.is_null() || (value.is_string() && value.as_string().empty()))) {
    return fail(map, key, quoted_key("CONSTRAINT_ERR: ", key) + " is required");
  }
  if (c.type) {
    const std::string& type = *c.type;
    bool ok = true;
    if (type == "int") {
      ok = value.is_int();
    } else if (type == "float") {
      ok = value.is_int() || value.is_float();
    } else if (type == "bool") {
      ok = value.is_bool();
    } else if (type == "string") {
      ok = value.is_string();
    }
    if (!ok) {
      return fail(map, key, quoted_key("CONSTRAINT_ERR: ", key) + " expected type '" + type + "'");
    }
  }
  if (c.enum_values) {
    // Null, arrays, objects and secrets compare as the empty text.
    const bool scalar = value.is_string() || value.is_int() || value.is_float() || value.is_bool();
    const std::string text = scalar ? value_to_string(value) : std::string();
    bool found = false;
    for (const auto& entry : *c.enum_values) {
      if (entry == text) {
        found = true;
        break;
      }
    }
    if (!found) {
      std::string list;
      for (std::size_t i = 0; i < c.enum_values->size(); ++i) {
        if (i > 0) list += '|';
        list += (*c.enum_values)[i];
      }
      return fail(map, key, quoted_key("CONSTRAINT_ERR: ", key) + " must be one of [" + list + "]");
    }
  }
  std::optional<double> measure;
  if (value.is_int()) {
    measure = static_cast<double>(value.as_int());
  } else if (value.is_float()) {
    measure = value.as_float();
  } else if (value.is_string() && (c.min || c.max)) {
    measure = static_cast<double>(value.as_string().size());
  }
  if (measure) {
    if (c.min && *measure < *c.min) {
      return fail(map, key,
                  quoted_key("CONSTRAINT_ERR: ", key) + " value " + format_number(*measure) +
                      " is below min " + format_number(*c.min));
    }
    if (c.max && *measure > *c.max) {
      return fail(map, key,
                  quoted_key("CONSTRAINT_ERR: ", key) + " value " + format_number(*measure) +
                      " exceeds max " + format_number(*c.max));
    }
  }
  if (c.pattern && value.is_string() && !pattern_matches(*c.pattern, value.as_string())) {
    return fail(
        map, key,
        quoted_key("CONSTRAINT_ERR: ", key) + " does not match pattern /" + *c.pattern + "/");
  }
}

void validate_field_constraints(Value& value, const ConstraintTable& table) {
  if (table.empty()) return;
  walk_objects(value, 0, [&](Object& object) {
    // Checks touch only their own key, so the map is not rehashed under the iteration except by
    // replacing values of existing keys.
    for (auto it = object.begin(); it != object.end(); ++it) {
      auto entry = table.find(it->first);
      if (entry == table.end() || is_error_text(it->second)) continue;
      validate_constraints(object, it->first, entry->second);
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
