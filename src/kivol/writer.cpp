#include "kivol/writer.hpp"

#include <cmath>
#include <string>

#include "kivol/record_builder.hpp"
#include "parser.hpp"

namespace kivo {

namespace {

const std::string kRedacted(kSecretRedaction);

// Text of a String; a Secret is never written in clear.
const std::string* text_of(const Value& v) {
  if (v.is_string()) return &v.as_string();
  if (v.is_secret()) return &kRedacted;
  return nullptr;
}

bool has_both_quotes(std::string_view s) {
  return s.find('"') != std::string_view::npos && s.find('\'') != std::string_view::npos;
}

bool promotes(const Value& v) {
  if (v.is_array() || v.is_object()) return true;
  const std::string* s = text_of(v);
  return s && (s->find_first_of("\n\r") != std::string::npos ||
               (inline_needs_quote(*s) && has_both_quotes(*s)));
}

const Value* field_of(const Value& record, std::string_view name) {
  const Object& object = record.as_object();
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &found->second;
}

KivolError unwritable(std::string message) {
  return KivolError{KivolErrorKind::Unwritable, 0, std::move(message)};
}

// Names the reader would refuse or read as another name.
std::optional<KivolError> check_names(const std::vector<FieldDecl>& fields) {
  Map<char> seen;
  for (const FieldDecl& decl : fields) {
    const std::string& name = decl.name;
    const std::string shown = "field name `" + elide(name) + "` ";
    if (name.empty()) return unwritable("an empty field name cannot be written");
    if (name.size() > MAX_KIVOL_FIELD_NAME_BYTES) {
      return unwritable(shown + "is " + std::to_string(name.size()) + " bytes, longer than " +
                        std::to_string(MAX_KIVOL_FIELD_NAME_BYTES));
    }
    if (name.find_first_of(" \t(:[;\n\r") != std::string::npos || trim(name) != name) {
      return unwritable(shown +
                        "cannot be written: it contains white space or one of `(`, `:`, `[`, `;`");
    }
    if (!seen.emplace(name, 0).second) return unwritable(shown + "is declared twice");
  }
  return std::nullopt;
}

void write_inline(std::string& out, const Value& v) {
  switch (v.tag()) {
    case Tag::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Tag::Int:
      out += std::to_string(v.as_int());
      return;
    case Tag::Float:
      write_float(out, v.as_float());
      return;
    case Tag::String:
    case Tag::Secret: {
      const std::string& s = *text_of(v);
      if (!inline_needs_quote(s)) {
        out += s;
      } else if (s.find('"') == std::string::npos) {
        out += '"';
        out += s;
        out += '"';
      } else if (s.find('\'') == std::string::npos) {
        out += '\'';
        out += s;
        out += '\'';
      } else {
        out += s;  // never reached: such a value promotes its field
      }
      return;
    }
    default:
      return;  // Null, Array, Object: an empty part
  }
}

void write_declaration(std::string& out, const FieldDecl& decl, bool block) {
  out += decl.name;
  if (!block && decl.type_hint) {
    out += '(';
    out += *decl.type_hint;
    out += ')';
  }
  const Constraints& c = decl.constraints;
  bool first = true;
  const auto item = [&](std::string_view text) {
    out += first ? "[" : ", ";
    out += text;
    first = false;
  };
  if (!block && c.type) item("type:" + *c.type);
  if (c.required) item("required");
  if (c.readonly) item("readonly");
  if (c.min) item("min:" + shortest(*c.min));
  if (c.max) item("max:" + shortest(*c.max));
  if (c.pattern) item("pattern:" + *c.pattern);
  if (c.enum_values) {
    std::string joined = "enum:";
    for (std::size_t i = 0; i < c.enum_values->size(); ++i) {
      if (i > 0) joined += '|';
      joined += (*c.enum_values)[i];
    }
    item(joined);
  }
  if (block) item("block");
  if (!first) out += ']';
}

void write_multiline(std::string& out, std::string_view key, std::string_view text, int indent) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += key;
  out += " |+\n";
  for (std::size_t pos = 0;;) {
    const std::size_t lf = text.find('\n', pos);
    out.append(static_cast<std::size_t>(indent) + 2, ' ');
    out += text.substr(pos, lf - pos);
    out += '\n';
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

// The key written on an Object item's "- " line: the first (byte order) with a one-line value.
const std::pair<std::string, Value>* head_entry(
    const std::vector<const std::pair<std::string, Value>*>& entries) {
  for (const auto* entry : entries) {
    const Value& v = entry->second;
    if (v.is_array() || (v.is_object() && !v.as_object().empty())) continue;
    if (const std::string* s = text_of(v)) {
      if (s->empty() || s->find('\n') != std::string::npos || !kivo_scalar(v)) continue;
    }
    return entry;
  }
  return entries.front();
}

void write_array(std::string& out, std::string_view key, const Array& items, int indent,
                 int depth) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  out += pad;
  out += key;
  if (items.empty()) out += ":join";
  out += '\n';
  if (items.empty() || depth == MAX_KIVOL_WRITE_DEPTH) return;
  for (const Value& item : items) {
    out += pad;
    out += "  - ";
    if (item.is_object() && !item.as_object().empty()) {
      const auto entries = sorted_entries(item.as_object());
      const auto* head = head_entry(entries);
      out += head->first;
      const auto scalar = kivo_scalar(head->second);
      if (scalar && !scalar->empty()) {
        out += ' ';
        out += *scalar;
      }
      out += '\n';
      for (const auto* entry : entries) {
        if (entry != head)
          write_kivo_entry(out, entry->first, entry->second, indent + 4, depth + 2);
      }
      continue;
    }
    if (auto scalar = kivo_scalar(item)) {
      out += *scalar;
    } else if (const std::string* s = text_of(item)) {
      // Continuation lines stay indented inside the block: a line at the record level would
      // be read as a record line or a directive.
      for (std::size_t pos = 0;;) {
        const std::size_t lf = s->find('\n', pos);
        out.append(*s, pos, lf - pos);
        if (lf == std::string::npos) break;
        out += '\n';
        out += pad;
        out += "    ";
        pos = lf + 1;
      }
    }
    out += '\n';
  }
}

// Keys inside block values with a line break: the key line would break, and its second half
// could land at the record level and be read as a record line or a directive.
std::optional<KivolError> check_block_keys(const Value& value, int depth) {
  if (depth > MAX_KIVOL_WRITE_DEPTH) return std::nullopt;
  if (const Array* items = value.if_array()) {
    for (const Value& item : *items) {
      if (auto failure = check_block_keys(item, depth + 1)) return failure;
    }
  } else if (const Object* object = value.if_object()) {
    for (const auto& [key, item] : *object) {
      if (key.find_first_of("\n\r") != std::string::npos) {
        return unwritable("block key `" + elide(key) +
                          "` cannot be written: it contains a line break");
      }
      if (auto failure = check_block_keys(item, depth + 1)) return failure;
    }
  }
  return std::nullopt;
}

std::optional<KivolError> write_group(std::string& out, const std::vector<FieldDecl>& fields,
                                      std::span<const Value> records) {
  if (auto failure = check_names(fields)) return failure;
  if (fields.empty()) {
    if (records.empty()) return std::nullopt;
    return unwritable("no field is declared, so the records have no KIVOL rendering");
  }
  std::vector<char> block(fields.size());
  bool all_block = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    block[i] = fields[i].block;
    for (std::size_t r = 0; !block[i] && r < records.size(); ++r) {
      const Value* v = field_of(records[r], fields[i].name);
      block[i] = v && promotes(*v);
    }
    all_block = all_block && block[i];
  }
  if (all_block) {
    // Keep one field inline: the first whose texts all fit on a record line.
    std::size_t keep = fields.size();
    for (std::size_t i = 0; i < fields.size() && keep == fields.size(); ++i) {
      if (fields[i].block) continue;
      bool fits = true;
      for (std::size_t r = 0; fits && r < records.size(); ++r) {
        const Value* v = field_of(records[r], fields[i].name);
        const std::string* s = v ? text_of(*v) : nullptr;
        fits = !s || s->find_first_of("\n\r;") == std::string::npos;
      }
      if (fits) keep = i;
    }
    if (keep == fields.size()) {
      return unwritable(
          "every field would have to be promoted to a block, which leaves the field list at "
          "arity 0 (\xC2\xA7"
          "5.3.4); the value has no KIVOL rendering");
    }
    block[keep] = false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t r = 0; block[i] && r < records.size(); ++r) {
      const Value* v = field_of(records[r], fields[i].name);
      if (auto failure = v ? check_block_keys(*v, 0) : std::nullopt) return failure;
    }
  }

  out += "!fields ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += "; ";
    write_declaration(out, fields[i], block[i]);
  }
  out += '\n';
  for (const Value& record : records) {
    const std::size_t line_start = out.size();
    bool any_text = false, first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (block[i]) continue;
      if (!first) out += "; ";
      first = false;
      const std::size_t part_start = out.size();
      if (const Value* v = field_of(record, fields[i].name)) write_inline(out, *v);
      any_text = any_text || out.size() > part_start;
    }
    // A record whose inline parts are all empty is written ";": a single empty part would
    // make a blank line, which loses the record.
    if (!any_text) {
      out.resize(line_start);
      out += ';';
    }
    out += '\n';
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!block[i]) continue;
      const Value* v = field_of(record, fields[i].name);
      if (v && !v->is_null()) write_kivo_entry(out, fields[i].name, *v, 2, 0);
    }
  }
  return std::nullopt;
}

}  // namespace

bool inline_needs_quote(std::string_view s) {
  if (s.empty() || s.find(';') != std::string_view::npos) return true;
  // Any white space at an end, not only space and tab: leading white space would make the
  // record line read as indented, and a lone white-space text as a blank line.
  if (trim(s).size() != s.size()) return true;
  if (s[0] == '#' || s[0] == '!' || s[0] == '"' || s[0] == '\'' || s.starts_with("//")) {
    return true;
  }
  const Value read_back = cast_inline(s);
  return !(read_back.is_string() && read_back.as_string() == s);
}

void write_float(std::string& out, double x) {
  if (!std::isfinite(x)) return;
  const std::size_t start = out.size();
  append_shortest(out, x);
  if (out.find('.', start) == std::string::npos) out += ".0";
}

std::optional<std::string> kivo_scalar(const Value& value) {
  switch (value.tag()) {
    case Tag::Int:
      return std::to_string(value.as_int());
    case Tag::Float: {
      if (!std::isfinite(value.as_float())) return "null";
      std::string out;
      write_float(out, value.as_float());
      return out;
    }
    case Tag::Null:
      return "null";
    case Tag::Bool:
      return value.as_bool() ? "true" : "false";
    case Tag::Array:
    case Tag::Object:
      return std::nullopt;
    case Tag::String:
    case Tag::Secret:
      break;
  }
  const std::string& s = *text_of(value);
  if (s.find('\n') != std::string::npos || s.find(" #") != std::string::npos ||
      s.find(" //") != std::string::npos) {
    return std::nullopt;
  }
  const bool quoted_look = s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0];
  bool quote = s.empty() || trim(s).size() != s.size() || s == "|" || s == "|+" || quoted_look;
  if (!quote) {
    const Value read_back = cast(s);
    quote = !(read_back.is_string() && read_back.as_string() == s);
  }
  if (!quote) return s;
  if (s.find('"') == std::string::npos) return "\"" + s + "\"";
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  return std::nullopt;
}

void write_kivo_entry(std::string& out, std::string_view key, const Value& value, int indent,
                      int depth) {
  if (depth > MAX_KIVOL_WRITE_DEPTH) return;
  if (value.is_array()) {
    write_array(out, key, value.as_array(), indent, depth);
    return;
  }
  if (value.is_object()) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += key;
    out += '\n';
    for (const auto* entry : sorted_entries(value.as_object())) {
      write_kivo_entry(out, entry->first, entry->second, indent + 2, depth + 1);
    }
    return;
  }
  const std::string* s = text_of(value);
  if (s && s->find('\n') != std::string::npos) {
    write_multiline(out, key, *s, indent);
    return;
  }
  if (auto scalar = kivo_scalar(value)) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += key;
    out += ' ';
    out += *scalar;
    out += '\n';
    return;
  }
  write_multiline(out, key, *s, indent);
}

std::variant<std::string, KivolError> write_lines(const std::vector<FieldDecl>& fields,
                                                  std::span<const Value> records) {
  std::string out;
  out.reserve(64 * records.size() + 64);
  out += "!kivol 1\n";
  if (auto failure = write_group(out, fields, records)) return std::move(*failure);
  return out;
}

std::variant<std::string, KivolError> write_document(const KivolDocument& document) {
  std::string out;
  out.reserve(64 * document.records.size() + 64);
  out += "!kivol 1\n";
  const std::span<const Value> records(document.records);
  if (records.empty()) {
    if (!document.field_lists.empty()) {
      if (auto failure = write_group(out, document.field_lists[0].fields, {})) {
        return std::move(*failure);
      }
    }
    return out;
  }
  for (std::size_t begin = 0; begin < records.size();) {
    const std::size_t list = document.record_field_lists[begin];
    std::size_t end = begin + 1;
    while (end < records.size() && document.record_field_lists[end] == list) ++end;
    if (auto failure = write_group(out, document.field_lists[list].fields,
                                   records.subspan(begin, end - begin))) {
      return std::move(*failure);
    }
    begin = end;
  }
  return out;
}

}  // namespace kivo
