/*
 * Gives the text form and the type name of a value; value_to_string builds on append_value_string,
 * which appends to a caller's string, so several values can be joined into one buffer.
 */
#include "engine/value_text.hpp"

#include "number_text.hpp"

namespace kivo {

void append_value_string(std::string& out, const Value& value) {
  switch (value.tag()) {
    case Tag::String:
      out += value.as_string();
      break;
    case Tag::Secret:
      // The secret's own text is never read here.
      out += kSecretRedaction;
      break;
    case Tag::Int:
      // Ints and floats go through separate helpers, so an Int never passes through a double.
      append_int(out, value.as_int());
      break;
    case Tag::Float:
      append_number(out, value.as_float());
      break;
    case Tag::Bool:
      out += value.as_bool() ? "true" : "false";
      break;
    case Tag::Null:
      out += "null";
      break;
    case Tag::Array:
    case Tag::Object:
      break;
  }
}

std::string value_to_string(const Value& value) {
  std::string out;
  append_value_string(out, value);
  return out;
}

std::string_view type_name(const Value& value) {
  switch (value.tag()) {
    case Tag::String:
      return "string";
    case Tag::Int:
      return "int";
    case Tag::Float:
      return "float";
    case Tag::Bool:
      return "bool";
    case Tag::Null:
      return "null";
    case Tag::Array:
      return "array";
    case Tag::Object:
      return "object";
    case Tag::Secret:
      return "secret";
  }
  // Reached only by a tag that no case names.
  return "null";
}

}  // namespace kivo
