// Canonical JSON writer: compact, object keys sorted byte-wise, floats in the shortest form.

#include "kivo/kivo.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

struct EscapeTable {
  char v[256] = {};
};

// For each byte: 0 = written as itself, otherwise the letter of its short escape, or 'u' for a
// six-character backslash-u escape. Only bytes below 0x20, '"' and '\\' are escaped; UTF-8 passes
// through.
constexpr EscapeTable escape_table(JsonEscapes style) {
  EscapeTable t;
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v[int{'\t'}] = 't';
  t.v[int{'\n'}] = 'n';
  t.v[int{'\r'}] = 'r';
  t.v[int{'"'}] = '"';
  t.v[int{'\\'}] = '\\';
  if (style == JsonEscapes::WithBackspaceAndFormFeed) {
    t.v[int{'\b'}] = 'b';
    t.v[int{'\f'}] = 'f';
  }
  return t;
}

constexpr EscapeTable kEscapes[] = {escape_table(JsonEscapes::Canonical),
                                    escape_table(JsonEscapes::WithBackspaceAndFormFeed)};

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonEscapes style) {
  const EscapeTable& kEscape = kEscapes[static_cast<int>(style)];
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  // PERF: runs of plain bytes are appended at once; most strings have no escape at all.
  while (p != end) {
    const char* run = p;
    while (p != end && kEscape.v[static_cast<unsigned char>(*p)] == 0) ++p;
    out.append(run, p);
    if (p == end) break;
    const char e = kEscape.v[static_cast<unsigned char>(*p)];
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', kHex[(*p >> 4) & 0xF], kHex[*p & 0xF]};
      out.append(esc, sizeof esc);
    } else {
      const char esc[2] = {'\\', e};
      out.append(esc, sizeof esc);
    }
    ++p;
  }
  out += '"';
}

void write_json_depth(std::string& out, const Value& value, int depth) {
  if (depth > MAX_NESTING_DEPTH) {
    out += "null";
    return;
  }
  switch (value.tag()) {
    case Tag::Null:
      out += "null";
      return;
    case Tag::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case Tag::Int:
      append_int(out, value.as_int());
      return;
    case Tag::Float:
      append_json_float(out, value.as_float());
      return;
    case Tag::String:
      append_json_string(out, value.as_string());
      return;
    case Tag::Secret:
      append_json_string(out, kSecretRedaction);
      return;
    case Tag::Array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_json_depth(out, element, depth + 1);
      }
      out += ']';
      return;
    }
    case Tag::Object: {
      out += '{';
      bool first = true;
      for (const auto* entry : sorted_entries(value.as_object())) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, entry->first);
        out += ':';
        write_json_depth(out, entry->second, depth + 1);
      }
      out += '}';
      return;
    }
  }
}

std::string to_json(const Value& value) {
  std::string out;
  write_json_depth(out, value, 0);
  return out;
}

}  // namespace kivo
