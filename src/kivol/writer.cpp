#include "kivo/kivol/writer.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kivo/kivol/reader_core.hpp"
#include "kivo/parser.hpp"
#include "kivol/record_builder.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

const std::string kRedacted(kSecretRedaction);

// Text of a String; a Secret is never written in clear.
const std::string* text_of(const Value& v) {
  if (v.is_string()) return &v.as_string();
  if (v.is_secret()) return &kRedacted;
  return nullptr;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\n\r") != std::string_view::npos;
}

bool is_finite_number(const Value& v) {
  return !v.is_float() || std::isfinite(v.as_float());
}

KivolError unwritable(std::string message) {
  return KivolError{KivolErrorKind::Unwritable, 0, std::move(message)};
}

std::string at_field(std::size_t record, std::string_view name) {
  return "record " + std::to_string(record) + ", field `" + elide(name) + "`: ";
}

// Text that must be quoted whatever the field's type: the part splitter or the line classifier
// would read it otherwise.
bool quote_always(std::string_view s) {
  if (s.empty() || s.find(';') != std::string_view::npos) return true;
  // Any white space at an end, not only space and tab: leading white space would make the
  // record line read as indented, and a lone white-space text as a blank line.
  if (trim(s).size() != s.size()) return true;
  return s[0] == '#' || s[0] == '!' || s[0] == '"' || s[0] == '\'' || s.starts_with("//");
}

enum class InlineForm { None, Plain, DoubleQuoted, SingleQuoted };

// The record-line form of a value under a field read as `type`: one that the reader turns back
// into the same value, or None. A quoted part is always a String; a plain part of an "int",
// "float" or "bool" field is never one.
InlineForm inline_form(const Value& v, InlineType type) {
  switch (v.tag()) {
    case Tag::Null:
      return InlineForm::Plain;  // an empty part
    case Tag::Bool:
      return type == InlineType::Untyped || type == InlineType::Bool ? InlineForm::Plain
                                                                     : InlineForm::None;
    case Tag::Int:
      return type == InlineType::Untyped || type == InlineType::Int ? InlineForm::Plain
                                                                    : InlineForm::None;
    case Tag::Float:
      return std::isfinite(v.as_float()) &&
                     (type == InlineType::Untyped || type == InlineType::Float)
                 ? InlineForm::Plain
                 : InlineForm::None;
    case Tag::Array:
    case Tag::Object:
      return InlineForm::None;
    case Tag::String:
    case Tag::Secret:
      break;
  }
  const std::string& s = *text_of(v);
  if (has_line_break(s)) return InlineForm::None;
  bool quote = true;
  if (type == InlineType::Untyped) quote = inline_needs_quote(s);
  if (type == InlineType::String) quote = quote_always(s);
  if (!quote) return InlineForm::Plain;
  if (s.find('"') == std::string::npos) return InlineForm::DoubleQuoted;
  if (s.find('\'') == std::string::npos) return InlineForm::SingleQuoted;
  return InlineForm::None;
}

void write_inline(std::string& out, const Value& v, InlineForm form) {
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
      const char quote = form == InlineForm::DoubleQuoted   ? '"'
                         : form == InlineForm::SingleQuoted ? '\''
                                                            : '\0';
      if (quote) out += quote;
      out += *text_of(v);
      if (quote) out += quote;
      return;
    }
    default:
      return;  // Null: an empty part
  }
}

// True when the block parser reads `key` back as the key it is.
bool is_block_key(std::string_view key) {
  if (key.empty() || key.find_first_of(" \t(:[\n\r") != std::string_view::npos) return false;
  if (key[0] == '#' || key[0] == '-' || key[0] == '/' || key[0] == '!') return false;
  // The parser drops these keys, so that no document can reach an object's prototype.
  if (key == "__proto__" || key == "prototype" || key == "constructor") return false;
  return trim(key).size() == key.size();
}

// Why a text written as a "|+" block would not read back whole; nothing when it would. The
// block parser skips blank and comment lines, toggles block comments on "###", trims the end of
// every line and takes the first line's indentation as the block's own.
std::optional<std::string> multiline_refusal(std::string_view text) {
  if (text.size() > MAX_BLOCK_BYTES) {
    return "its text is longer than the " + std::to_string(MAX_BLOCK_BYTES) +
           "-byte limit of a block text";
  }
  for (std::size_t pos = 0, number = 0;; ++number) {
    const std::size_t lf = text.find('\n', pos);
    const std::string_view line = text.substr(pos, lf - pos);
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) {
      return lf == std::string_view::npos && number > 0 ? "its text ends with a line break"
                                                        : "its text has a blank line";
    }
    if (number == 0 && indentation(line) > 0) return "its text starts with white space";
    if (indentation(line) + trimmed.size() != line.size()) {
      return "a line of its text ends with white space";
    }
    if (trimmed[0] == '#') return "a line of its text starts with `#`";
    if (trimmed.starts_with("//")) return "a line of its text starts with `//`";
    if (lf == std::string_view::npos) return std::nullopt;
    pos = lf + 1;
  }
}

// Why `value`, at `depth` inside a block field, has no block text; nothing when it has one.
// `in_earlier_item`: the value lies inside a list item that is not the last of its list (a list
// opened there would end the enclosing lists for the block parser).
std::optional<std::string> block_refusal(const Value& value, int depth, bool in_earlier_item) {
  switch (value.tag()) {
    case Tag::Float:
      if (!std::isfinite(value.as_float())) return "it holds a number that is not finite";
      return std::nullopt;
    case Tag::String:
    case Tag::Secret:
      if (kivo_scalar(value)) return std::nullopt;
      return multiline_refusal(*text_of(value));
    case Tag::Object: {
      const Object& object = value.as_object();
      if (!object.empty() && depth >= MAX_KIVOL_WRITE_DEPTH) {
        return "it is nested deeper than " + std::to_string(MAX_KIVOL_WRITE_DEPTH) + " levels";
      }
      for (const auto& [key, item] : object) {
        if (!is_block_key(key)) return "its key `" + elide(key) + "` cannot be written";
        if (auto why = block_refusal(item, depth + 1, in_earlier_item)) return why;
      }
      return std::nullopt;
    }
    case Tag::Array: {
      const Array& items = value.as_array();
      if (in_earlier_item) return "it holds a list inside a list item that is not the last";
      if (!items.empty() && depth >= MAX_KIVOL_WRITE_DEPTH) {
        return "it is nested deeper than " + std::to_string(MAX_KIVOL_WRITE_DEPTH) + " levels";
      }
      for (std::size_t i = 0; i < items.size(); ++i) {
        const Value& item = items[i];
        if (item.is_array()) return "it holds a list inside a list";
        if (!is_finite_number(item)) return "it holds a number that is not finite";
        if (const std::string* s = text_of(item); s && !kivo_scalar(item)) {
          return "it holds a list item text `" + elide(*s) +
                 "` with no one-line form (a line break, ` #`, ` //`, or both quote characters)";
        }
        if (const Object* object = item.if_object()) {
          if (object->empty()) return "it holds an empty object inside a list";
          if (auto why = block_refusal(item, depth + 1, i + 1 < items.size())) return why;
        }
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Equality of a value read back from block text with the value written: a Secret is written as
// its redaction and so reads back as that text.
bool reads_back_as(const Value& read, const Value& written) {
  if (written.is_secret()) return read.is_string() && read.as_string() == kSecretRedaction;
  if (read.tag() != written.tag()) return false;
  if (const Array* items = written.if_array()) {
    const Array& got = read.as_array();
    if (got.size() != items->size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (!reads_back_as(got[i], (*items)[i])) return false;
    }
    return true;
  }
  if (const Object* object = written.if_object()) {
    const Object& got = read.as_object();
    if (got.size() != object->size()) return false;
    for (const auto& [key, item] : *object) {
      const auto found = got.find(key);
      if (found == got.end() || !reads_back_as(found->second, item)) return false;
    }
    return true;
  }
  return read == written;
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
  if (c.min) item("min:" + fixed_notation(*c.min));
  if (c.max) item("max:" + fixed_notation(*c.max));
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

// The entry whose key and value go on an Object item's "- " line: the first (byte order) with a
// one-line value. Nothing when none has one.
const std::pair<std::string, Value>* head_entry(
    const std::vector<const std::pair<std::string, Value>*>& entries) {
  for (const auto* entry : entries) {
    const Value& v = entry->second;
    if (v.is_array() || (v.is_object() && !v.as_object().empty())) continue;
    if (const std::string* s = text_of(v)) {
      if (s->empty() || !kivo_scalar(v)) continue;
    }
    return entry;
  }
  return nullptr;
}

// True when the block text of `value` under a key ends with a bare key line (an empty object).
// The block parser reads a bare key line followed by an item line as the start of a list.
bool ends_with_bare_key(const Value& value) {
  for (const Value* v = &value;;) {
    const Object* object = v->if_object();
    if (object == nullptr) return false;
    if (object->empty()) return true;
    v = &std::max_element(object->begin(), object->end(), [](const auto& a, const auto& b) {
           return a.first < b.first;
         })->second;
  }
}

void write_array(std::string& out, std::string_view key, const Array& items, int indent,
                 int depth) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  out += pad;
  out += key;
  if (items.empty()) out += ":join";
  out += '\n';
  if (items.empty() || depth == MAX_KIVOL_WRITE_DEPTH) return;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value& item = items[i];
    out += pad;
    out += "  - ";
    if (const Object* object = item.if_object()) {
      // An item's other keys are read as its children only below a "- key" line; so an item with
      // a single key, or with no key that fits on that line, names its first key there and then
      // gives every key as a child (a repeated key replaces the empty object the line made).
      const auto entries = sorted_entries(*object);
      const auto* head = entries.size() > 1 ? head_entry(entries) : nullptr;
      if (head == nullptr) {
        out += entries.front()->first;
        out += '\n';
      } else {
        out += head->first;
        const auto scalar = kivo_scalar(head->second);
        if (scalar && !scalar->empty()) {
          out += ' ';
          out += *scalar;
        }
        out += '\n';
      }
      std::vector<const std::pair<std::string, Value>*> children;
      for (const auto* entry : entries) {
        if (entry != head) children.push_back(entry);
      }
      // Before another item, the item must not end with a bare key line: a child that does not
      // is moved last when there is one.
      if (i + 1 < items.size() && !children.empty() &&
          ends_with_bare_key(children.back()->second)) {
        const auto closing = std::find_if(children.begin(), children.end(), [](const auto* entry) {
          return !ends_with_bare_key(entry->second);
        });
        if (closing != children.end()) std::rotate(closing, closing + 1, children.end());
      }
      for (const auto* entry : children) {
        write_kivo_entry(out, entry->first, entry->second, indent + 4, depth + 2);
      }
      continue;
    }
    // Items without a one-line form are refused before anything is written.
    if (auto scalar = kivo_scalar(item)) out += *scalar;
    out += '\n';
  }
}

// Whether the reader reads the declaration of `decl` written in `block` form back as a
// declaration that is written the same way.
bool declaration_reads_back(const FieldDecl& decl, bool block) {
  std::string written;
  write_declaration(written, decl, block);
  if (written.find_first_of(";\n\r") != std::string::npos || trim(written) != written) return false;
  FieldDecl read;
  if (parse_declaration(written, 0, read)) return false;
  std::string again;
  write_declaration(again, read, block);
  return again == written;
}

// Names the reader would refuse or read as another name, and type hints it would read as
// another type or refuse.
std::optional<KivolError> check_declarations(const std::vector<FieldDecl>& fields) {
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
    if (const auto& hint = decl.type_hint) {
      if (hint->find_first_of(");\n\r") != std::string::npos || trim(*hint) != *hint ||
          hint->starts_with("random")) {
        return unwritable("the type `" + elide(*hint) + "` of field `" + elide(name) +
                          "` cannot be written");
      }
    }
    // Constraint texts (a pattern, enum values, a type) may hold brackets, separators or
    // spaces that would end the declaration elsewhere: what is written must read back as written,
    // in the inline form and in the block form a promotion may choose.
    for (const bool block : {decl.block, true}) {
      if (!declaration_reads_back(decl, block)) {
        return unwritable("the constraints of field `" + elide(name) +
                          "` cannot be written: they would read back differently");
      }
    }
  }
  return std::nullopt;
}

// One field list and the records under it. `at(r, f)` is the value of field f in record r (of
// `count`), or nullptr when the record lacks it; `first_index` numbers the records in messages.
template <class FieldAt>
std::optional<KivolError> write_group(std::string& out, const std::vector<FieldDecl>& fields,
                                      std::size_t count, std::size_t first_index, FieldAt at,
                                      const InterruptCheck& interrupt) {
  if (auto failure = check_declarations(fields)) return failure;
  if (fields.empty()) {
    if (count == 0) return std::nullopt;
    return unwritable("no field is declared, so the records have no KIVOL rendering");
  }

  // Promotion: a field becomes a block field when one of its values has no inline form.
  std::vector<char> block(fields.size());
  std::optional<std::pair<std::size_t, std::size_t>> promoted;  // a promoting (record, field)
  std::size_t polled = 0;
  bool all_block = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    block[i] = fields[i].block;
    const InlineType type = fields[i].inline_type();
    for (std::size_t r = 0; !block[i] && r < count; ++r) {
      if (interrupt_due(interrupt, ++polled)) return interrupted_error(0);
      const Value* v = at(r, i);
      if (v == nullptr) continue;
      if (!is_finite_number(*v)) {
        return unwritable(at_field(first_index + r, fields[i].name) +
                          "a number that is not finite has no KIVOL form");
      }
      block[i] = inline_form(*v, type) == InlineForm::None;
      if (block[i]) promoted.emplace(first_index + r, i);
    }
    all_block = all_block && block[i];
  }
  if (all_block) {
    std::string message =
        "every field would have to be promoted to a block, which leaves the field list at arity "
        "0 (\xC2\xA7"
        "5.3.4); the value has no KIVOL rendering";
    if (promoted) {
      message += " (record " + std::to_string(promoted->first) + ", field `" +
                 elide(fields[promoted->second].name) + "` has no inline form)";
    }
    return unwritable(std::move(message));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (block[i] && !is_block_key(fields[i].name)) {
      for (std::size_t r = 0; r < count; ++r) {
        const Value* v = at(r, i);
        if (v && !v->is_null()) {
          return unwritable(at_field(first_index + r, fields[i].name) +
                            "the field needs block text, and its name cannot be a block key");
        }
      }
    }
  }

  out += "!fields ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += "; ";
    write_declaration(out, fields[i], block[i]);
  }
  out += '\n';
  for (std::size_t r = 0; r < count; ++r) {
    if (interrupt_due(interrupt, r + 1)) return interrupted_error(0);
    const std::size_t line_start = out.size();
    bool any_text = false, first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (block[i]) continue;
      if (!first) out += "; ";
      first = false;
      const std::size_t part_start = out.size();
      if (const Value* v = at(r, i)) {
        write_inline(out, *v, inline_form(*v, fields[i].inline_type()));
      }
      any_text = any_text || out.size() > part_start;
    }
    // A record whose inline parts are all empty is written ";": a single empty part would
    // make a blank line, which loses the record.
    if (!any_text) {
      out.resize(line_start);
      out += ';';
    }
    out += '\n';
    const std::size_t block_start = out.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!block[i]) continue;
      const Value* v = at(r, i);
      if (v == nullptr || v->is_null()) continue;
      if (auto why = block_refusal(*v, 0, false)) {
        return unwritable(at_field(first_index + r, fields[i].name) + *why);
      }
      const std::size_t entry_start = out.size();
      write_kivo_entry(out, fields[i].name, *v, 2, 0);
      // The rules above follow the block parser; reading the entry back makes sure of it.
      const ParseResult back =
          parse_with(std::string_view(out).substr(entry_start), /*directives=*/false);
      const Value* read = nullptr;
      if (const Object* root = back.root.if_object()) {
        const auto found = root->find(fields[i].name);
        if (found != root->end()) read = &found->second;
      }
      if (read == nullptr || !reads_back_as(*read, *v)) {
        return unwritable(at_field(first_index + r, fields[i].name) +
                          "its block text would not read back as the same value");
      }
    }
    // The reader counts the record line and the block text, without their last line feeds.
    const std::size_t size = out.size() - line_start - (out.size() > block_start ? 2 : 1);
    if (size > MAX_KIVOL_RECORD_BYTES) {
      return unwritable("record " + std::to_string(first_index + r) + " takes " +
                        std::to_string(size) + " bytes, more than the " +
                        std::to_string(MAX_KIVOL_RECORD_BYTES) + "-byte limit of a record");
    }
  }
  return std::nullopt;
}

}  // namespace

bool inline_needs_quote(std::string_view s) {
  if (quote_always(s)) return true;
  const Value read_back = cast_inline(s);
  return !(read_back.is_string() && read_back.as_string() == s);
}

void write_float(std::string& out, double x) {
  if (!std::isfinite(x)) return;
  const std::size_t start = out.size();
  append_fixed_notation(out, x);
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
                                                  std::span<const Value> records,
                                                  const InterruptCheck& interrupt) {
  std::string out;
  out.reserve(64 * records.size() + 64);
  out += "!kivol 1\n";
  const auto at = [&](std::size_t r, std::size_t f) -> const Value* {
    const Object& object = records[r].as_object();
    const auto found = object.find(fields[f].name);
    return found == object.end() ? nullptr : &found->second;
  };
  if (auto failure = write_group(out, fields, records.size(), 0, at, interrupt)) {
    return std::move(*failure);
  }
  return out;
}

std::variant<std::string, KivolError> write_document(const KivolDocument& document,
                                                     const InterruptCheck& interrupt) {
  std::string out;
  const std::size_t count = document.record_count();
  out.reserve(64 * count + 64);
  out += "!kivol 1\n";
  if (count == 0) {
    if (!document.field_lists.empty()) {
      const auto none = [](std::size_t, std::size_t) -> const Value* { return nullptr; };
      if (auto failure = write_group(out, document.field_lists[0].fields, 0, 0, none, interrupt)) {
        return std::move(*failure);
      }
    }
    return out;
  }
  for (std::size_t begin = 0; begin < count;) {
    const std::size_t list = document.record_field_lists[begin];
    std::size_t end = begin + 1;
    while (end < count && document.record_field_lists[end] == list) ++end;
    // A record's cells are in declaration order, so a field's cell is found by bisection.
    const auto at = [&](std::size_t r, std::size_t f) -> const Value* {
      const auto cells = document.cells_of(begin + r);
      const auto found = std::lower_bound(
          cells.begin(), cells.end(), f,
          [](const KivolCell& cell, std::size_t field) { return cell.field < field; });
      return found != cells.end() && found->field == f ? &found->value : nullptr;
    };
    if (auto failure = write_group(out, document.field_lists[list].fields, end - begin, begin, at,
                                   interrupt)) {
      return std::move(*failure);
    }
    begin = end;
  }
  return out;
}

}  // namespace kivo
