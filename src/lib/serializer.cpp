// KIVO text writer: `format_primitive` for one-line renderings and `serialize` for objects.
// It writes text as it is, without quoting or escaping.

#include <charconv>
#include <cmath>
#include <cstring>

#include "lib.hpp"
#include "lib/float_digits.hpp"

namespace kivo {

namespace {

// Positional notation of the shortest round-trip digits, never an exponent, always with a ".".
void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN.0";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf.0" : "inf.0";
    return;
  }
  const FloatDigits d = shortest_digits(value);
  if (d.negative) out += '-';
  const int whole = d.point_exponent + 1;  // digits before the decimal point
  if (whole <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
  } else if (whole >= d.count) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(whole - d.count), '0');
    out += ".0";
  } else {
    out.append(d.digits, static_cast<std::size_t>(whole));
    out += '.';
    out.append(d.digits + whole, static_cast<std::size_t>(d.count - whole));
  }
}

void append_int(std::string& out, std::int64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

// Nested arrays are rendered recursively; past MAX_WRITE_DEPTH levels the rest is cut like the
// object writer cuts deep objects, so no tree can exhaust the stack.
void append_primitive_depth(std::string& out, const Value& value, int depth) {
  switch (value.tag()) {
    case Tag::String:
      out += value.as_string();
      return;
    case Tag::Int:
      append_int(out, value.as_int());
      return;
    case Tag::Float:
      append_float(out, value.as_float());
      return;
    case Tag::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case Tag::Null:
      out += "null";
      return;
    case Tag::Object:
      out += "[Object]";
      return;
    case Tag::Secret:
      out += kSecretRedaction;
      return;
    case Tag::Array: {
      if (depth > MAX_WRITE_DEPTH) {
        out += "[kivo:max-depth]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_primitive_depth(out, element, depth + 1);
      }
      out += ']';
      return;
    }
  }
}

// Block text: one line per text line, a carriage return before a line feed dropped, no extra
// empty line after a final line feed.
void append_block(std::string& out, std::string_view text, std::size_t indent) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(indent + 2, ' ');
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

void serialize_into(std::string& out, const Value& value, int depth) {
  if (depth > MAX_WRITE_DEPTH) {
    out += "[kivo:max-depth]\n";
    return;
  }
  if (!value.is_object()) {
    append_primitive_depth(out, value, 0);
    return;
  }
  const std::size_t indent = 2 * static_cast<std::size_t>(depth);
  for (const auto* entry : sorted_entries(value.as_object())) {
    const std::string& key = entry->first;
    const Value& child = entry->second;
    out.append(indent, ' ');
    out += key;
    switch (child.tag()) {
      case Tag::Object:
        out += '\n';
        serialize_into(out, child, depth + 1);
        break;
      case Tag::Array:
        out += '\n';
        for (const Value& element : child.as_array()) {
          if (const Object* object = element.if_object()) {
            bool first = true;
            for (const auto& [item_key, item_value] : *object) {
              out.append(indent, ' ');
              out += first ? "  - " : "    ";
              first = false;
              out += item_key;
              out += ' ';
              append_primitive_depth(out, item_value, 0);
              out += '\n';
            }
          } else {
            out.append(indent, ' ');
            out += "  - ";
            append_primitive_depth(out, element, 0);
            out += '\n';
          }
        }
        break;
      case Tag::String:
        if (std::memchr(child.as_string().data(), '\n', child.as_string().size()) != nullptr) {
          out += " |\n";
          append_block(out, child.as_string(), indent);
          break;
        }
        [[fallthrough]];
      default:
        out += ' ';
        append_primitive_depth(out, child, 0);
        out += '\n';
    }
  }
}

}  // namespace

void append_primitive(std::string& out, const Value& value) {
  append_primitive_depth(out, value, 0);
}

std::string format_primitive(const Value& value) {
  std::string out;
  append_primitive_depth(out, value, 0);
  return out;
}

std::string serialize(const Value& value, int depth) {
  std::string out;
  serialize_into(out, value, depth);
  return out;
}

}  // namespace kivo
