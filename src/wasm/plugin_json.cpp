// The JSON texts exchanged with marker plug-ins.
#include <charconv>
#include <cmath>

#include "wasm/marker_runtime.hpp"

namespace kivo {

namespace {

// Deeper levels are written as null: the engine never walks deeper than this.
constexpr int kMaxValueTextDepth = 512;

void append_value_text(std::string& out, const Value& v, int depth, std::size_t cap) {
  if (out.size() > cap) return;  // the caller refuses the text anyway
  if (depth > kMaxValueTextDepth) {
    out += "null";
    return;
  }
  switch (v.tag()) {
    case Tag::String:
      out += v.as_string();
      break;
    case Tag::Secret:
      out += v.as_secret().text;
      break;
    case Tag::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      break;
    }
    case Tag::Float: {
      double d = v.as_float();
      if (std::isnan(d))
        out += "NaN";
      else if (std::isinf(d))
        out += d < 0 ? "-inf" : "inf";
      else
        write_json_depth(out, v, 0);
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

void append_plugin_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Whether the number token starting at text[i] ('-') is exactly -0.
bool negative_zero_at(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || text[i + 1] != '0') return false;
  if (i + 2 == text.size()) return true;
  char next = text[i + 2];
  return !(next == '.' || next == 'e' || next == 'E' || (next >= '0' && next <= '9'));
}

}  // namespace

std::string value_to_json_string(const Value& value) {
  std::string out;
  append_value_text(out, value, 0, SIZE_MAX);
  return out;
}

std::string plugin_input(std::string_view marker, const Value& value,
                         const std::vector<std::string>& args) {
  std::string out = "{\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    append_plugin_string(out, args[i]);
  }
  out += "],\"marker\":";
  append_plugin_string(out, marker);
  out += ",\"value\":";
  std::string text;
  // Escaping never shortens a text, so a longer value text cannot fit the limit.
  append_value_text(text, value, 0, MAX_WASM_TEXT_BYTES);
  append_plugin_string(out, text);
  out += '}';
  return out;
}

std::variant<Value, JsonError> json_to_value(std::string_view text) {
  auto parsed = read_json(text);
  if (std::holds_alternative<JsonError>(parsed)) return parsed;
  // The shared reader gives -0 as Int 0; here it must be -0.0, so such tokens are read again
  // as "-0.0". The text is valid JSON, so strings are well delimited.
  std::string patched;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' && negative_zero_at(text, i)) {
      patched.append(text.substr(copied, i + 2 - copied));
      patched += ".0";
      copied = i + 2;
    }
  }
  if (copied == 0) return parsed;
  patched.append(text.substr(copied));
  return read_json(patched);
}

}  // namespace kivo
