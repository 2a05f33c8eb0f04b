// The JSON texts exchanged with marker plug-ins.
#include <cmath>

#include "kivo/limits.hpp"
#include "number_text.hpp"
#include "wasm/marker_runtime.hpp"

namespace kivo {

namespace {

void append_value_text(std::string& out, const Value& v, int depth, std::size_t cap) {
  // The check happens only on entry, so a value can still run past `cap` by whatever one scalar
  // adds. The caller's size check catches that.
  if (out.size() > cap) return;     // the caller refuses the text anyway
  if (depth > MAX_RESOLVE_DEPTH) {  // deeper levels are written as null
    out += "null";
    return;
  }
  // Produces plain text rather than JSON: strings and secrets contribute their raw characters
  // without quotes or escapes, and NaN and infinities are written as words.
  switch (v.tag()) {
    case Tag::String:
      out += v.as_string();
      break;
    case Tag::Secret:
      out += v.as_secret().text;
      break;
    case Tag::Int:
      append_int(out, v.as_int());
      break;
    case Tag::Float: {
      double d = v.as_float();
      if (std::isnan(d))
        out += "NaN";
      else if (std::isinf(d))
        out += d < 0 ? "-inf" : "inf";
      else
        append_json_float(out, d);
      break;
    }
    case Tag::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Tag::Null:
      out += "null";
      break;
    case Tag::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        // Each nesting level adds one to `depth`, so levels below MAX_RESOLVE_DEPTH are replaced
        // by null instead of being recursed into.
        append_value_text(out, e, depth + 1, cap);
      }
      out += ']';
      break;
    }
    case Tag::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        append_value_text(out, member, depth + 1, cap);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string plugin_input(std::string_view marker, const Value& value,
                         const std::vector<std::string>& args) {
  std::string out = "{\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    // Args, the marker and the value text all pass through the same JSON string escaping.
    append_json_string(out, args[i], JsonEscapes::WithBackspaceAndFormFeed);
  }
  out += "],\"marker\":";
  append_json_string(out, marker, JsonEscapes::WithBackspaceAndFormFeed);
  out += ",\"value\":";
  // The value is rendered to text first, then embedded as one JSON string. The module therefore
  // always receives "value" as a string: a string value hi gives "value":"hi", and the array [1,2]
  // gives "value":"[1,2]".
  std::string text;
  // Escaping never shortens a text, so a longer value text cannot fit the limit.
  append_value_text(text, value, 0, MAX_WASM_TEXT_BYTES);
  append_json_string(out, text, JsonEscapes::WithBackspaceAndFormFeed);
  out += '}';
  return out;
}

std::variant<Value, JsonError> json_to_value(std::string_view text) {
  return read_json(text, {.negative_zero_as_float = true});
}

}  // namespace kivo
