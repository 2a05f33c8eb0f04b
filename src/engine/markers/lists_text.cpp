// Steps that reshape lists and texts: split, join, unique, sort, sum, map, geo, replace, and the
// prompt block that renders a value for a language model.
#include <algorithm>

#include "engine/markers/steps.hpp"
#include "engine/typed_values.hpp"
#include "engine/value_text.hpp"
#include "kivo/limits.hpp"
#include "kivo/parser.hpp"
#include "kivo/value.hpp"

namespace kivo {

namespace {

// Longest text that `join` or `replace` builds (the largest document text): a long delimiter or
// replacement repeated over a long list or text could otherwise take all memory. A step whose
// result would be longer leaves the value unchanged.
constexpr std::size_t MAX_BUILT_TEXT = 16u * 1024 * 1024;

// Null when the key is absent or not a list; the pointer is into `map`, so writing the key
// invalidates it.
Array* array_value(MarkerContext& ctx) {
  Value* value = ctx.value();
  return value ? value->if_array() : nullptr;
}

bool is_number(const Value& v) {
  return v.is_int() || v.is_float();
}
double as_double(const Value& v) {
  return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
}

// Whether `a` sorts before `b`: numbers by value, anything else by text.
bool sorts_before(const Value& a, const Value& b) {
  // Mixed pairs compare as text, so 10 and "9" give "10" < "9", which is why the sort below is
  // built to tolerate inconsistent answers.
  if (is_number(a) && is_number(b)) return as_double(a) < as_double(b);
  return value_to_string(a) < value_to_string(b);
}

// A stable merge sort that stays within bounds whatever the comparison answers: mixed lists
// (10 > 9 as numbers, "10" < "9" as texts) and NaN do not give a consistent order.
void merge_sort(std::vector<Value>& items, std::vector<Value>& scratch, std::size_t lo,
                std::size_t hi) {
  // Sorts the half-open range [lo, hi); `scratch` must be at least as long as `items`.
  if (hi - lo < 2) return;
  const std::size_t mid = lo + (hi - lo) / 2;
  merge_sort(items, scratch, lo, mid);
  merge_sort(items, scratch, mid, hi);
  std::size_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) {
    // The right item is taken only when strictly before the left one, so equal items keep their
    // order and the sort is stable.
    scratch[k++] = std::move(sorts_before(items[j], items[i]) ? items[j++] : items[i++]);
  }
  while (i < mid) scratch[k++] = std::move(items[i++]);
  while (j < hi) scratch[k++] = std::move(items[j++]);
  for (std::size_t x = lo; x < hi; ++x) items[x] = std::move(scratch[x]);
}

void append_line_value(std::string& out, const Value& value) {
  if (value.is_secret()) {
    out += kSecretRedaction;  // prompt text is shown to a model: secrets stay hidden
  } else {
    append_value_string(out, value);
  }
}

// A non-object is one indented line. Object entries are written in the order `sorted_entries`
// gives: a nested object as its name, then its entries two spaces deeper; a list as its name, then
// one "  - item" line per item; anything else as "name value". Example: {b: 1, a: {c: x}} gives
// "a", "  c x", "b 1" as lines.
void stringify_into(std::string& out, const Value& value, std::size_t indent, std::size_t depth) {
  const Object* object = value.if_object();
  if (object == nullptr) {
    out.append(indent, ' ');
    append_line_value(out, value);
    out += '\n';
    return;
  }
  if (depth >= MAX_NESTING_DEPTH) return;  // deeper objects are left out
  for (const auto* entry : sorted_entries(*object)) {
    const Value& child = entry->second;
    out.append(indent, ' ');
    out += entry->first;
    if (child.is_object()) {
      out += '\n';
      stringify_into(out, child, indent + 2, depth + 1);
    } else if (const Array* items = child.if_array()) {
      out += '\n';
      for (const Value& item : *items) {
        out.append(indent, ' ');
        out += "  - ";
        append_line_value(out, item);
        out += '\n';
      }
    } else {
      out += ' ';
      append_line_value(out, child);
      out += '\n';
    }
  }
}

}  // namespace

// No argument gives ","; a word not listed is used literally, so "::" splits on "::" and an empty
// argument gives an empty delimiter.
std::string delimiter_from_keyword(std::optional<std::string_view> argument) {
  if (!argument) return ",";
  const std::string_view a = *argument;
  if (a == "dot") return ".";
  if (a == "tab") return "\t";
  if (a == "pipe") return "|";
  if (a == "dash") return "-";
  if (a == "semi") return ";";
  if (a == "space") return " ";
  if (a == "slash") return "/";
  return std::string(a);
}

std::string stringify_value(const Value& value, std::size_t indent) {
  std::string out;
  stringify_into(out, value, indent, 0);
  return out;
}

// Pieces are trimmed, empty pieces dropped, and each read with `cast_primitive`: "a, 2, ,b" with
// "," gives three items, the second read by `cast_primitive` from "2".
StepResult step_split(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_string()) return StepResult::Next;
  const std::string delimiter = delimiter_from_keyword(ctx.arg("split"));
  const std::string_view text = value->as_string();
  Array parts;
  const auto add = [&](std::string_view part) {
    part = trim(part);
    if (!part.empty()) parts.push_back(cast_primitive(part));
  };
  // An empty delimiter splits the text into single UTF-8 characters.
  if (delimiter.empty()) {
    for (std::size_t i = 0; i < text.size();) {
      // A byte that begins no character is a piece of its own.
      const std::size_t n = std::max<std::size_t>(decode_utf8(text, i).length, 1);
      add(text.substr(i, n));
      i += n;
    }
  } else {
    std::size_t start = 0;
    while (true) {
      const std::size_t at = text.find(delimiter, start);
      add(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (at == std::string_view::npos) break;
      start = at + delimiter.size();
    }
  }
  ctx.set(Value(std::move(parts)));
  return StepResult::Next;
}

// Length is checked after each item; past MAX_BUILT_TEXT the list is left unchanged and the chain
// goes on.
StepResult step_join(MarkerContext& ctx) {
  const Array* items = array_value(ctx);
  if (items == nullptr) return StepResult::Next;
  const std::string delimiter = delimiter_from_keyword(ctx.arg("join"));
  std::string out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i > 0) out += delimiter;
    append_value_string(out, (*items)[i]);
    if (out.size() > MAX_BUILT_TEXT) return StepResult::Next;
  }
  ctx.set(Value(std::move(out)));
  return StepResult::Next;
}

// Items are compared by their text form; the first of each is kept in its original place and
// moved, not copied, into the new list.
StepResult step_unique(MarkerContext& ctx) {
  Array* items = array_value(ctx);
  if (items == nullptr) return StepResult::Next;
  Map<bool> seen;
  Array kept;
  for (Value& item : *items) {
    if (seen.insert({value_to_string(item), true}).second) kept.push_back(std::move(item));
  }
  *items = std::move(kept);
  return StepResult::Next;
}

// Sorted in place; "desc" reverses the stable ascending result, so equal items end up in reverse
// order.
StepResult step_sort(MarkerContext& ctx) {
  Array* items = array_value(ctx);
  if (items == nullptr) return StepResult::Next;
  std::vector<Value> scratch(items->size());
  merge_sort(*items, scratch, 0, items->size());
  if (ctx.arg("sort") == "desc") std::reverse(items->begin(), items->end());
  return StepResult::Next;
}

// Whole numbers go in as they are, floats and numeric texts are added, other items are skipped.
// The result is stored through `number_value` unless some float or text was fractional: [1, "2.5"]
// gives the float 3.5.
StepResult step_sum(MarkerContext& ctx) {
  const Array* items = array_value(ctx);
  if (items == nullptr) return StepResult::Next;
  double total = 0;
  bool integral = true;
  for (const Value& item : *items) {
    if (item.is_int()) {
      total += static_cast<double>(item.as_int());
      continue;
    }
    std::optional<double> x;
    if (item.is_float()) {
      x = item.as_float();
    } else if (item.is_string()) {
      x = read_float(item.as_string());
    }
    if (!x) continue;
    total += *x;
    integral &= std::trunc(*x) == *x;
  }
  ctx.set(integral ? number_value(total) : Value(total));
  return StepResult::Next;
}

// The list holds "key value" texts; the lookup key is the referenced value's text, or the
// redaction text for a secret, so a secret matches only a row keyed by that text. The first
// matching row wins; none stores null.
StepResult step_map(MarkerContext& ctx) {
  const Array* table = array_value(ctx);
  if (table == nullptr) return StepResult::Next;
  std::string lookup;
  if (const auto source = ctx.arg("map"); source && !source->empty()) {
    const Reference ref = find_reference(ctx, *source);
    if (ref.value != nullptr) {
      lookup = ctx.doc.secrets.contains(ref.full_path) ? std::string(kSecretRedaction)
                                                       : value_to_string(*ref.value);
    }
  }
  Value result;
  for (const Value& entry : *table) {
    const std::string* text = entry.if_string();
    if (text == nullptr) continue;
    const std::size_t space = text->find(' ');
    // Rows with no space, and non-text rows, can never match.
    if (space == std::string::npos) continue;
    const std::string_view view(*text);
    if (trim(view.substr(0, space)) != lookup) continue;
    result = cast_primitive(trim(view.substr(space + 1)));
    break;
  }
  ctx.set(std::move(result));
  return StepResult::Next;
}

// Rows are "REGION value" texts: the first row prefixed by the run's region and a space gives its
// trimmed rest. Otherwise the first row gives its text after the first space, or, if it has none
// or is not a text, the row itself. An empty list stores null.
StepResult step_geo(MarkerContext& ctx) {
  const Array* items = array_value(ctx);
  if (items == nullptr) return StepResult::Next;
  if (items->empty()) {
    ctx.set(Value());
    return StepResult::Next;
  }
  std::string prefix(ctx.run().settings.region_or_default());
  prefix += ' ';
  for (const Value& item : *items) {
    const std::string* text = item.if_string();
    if (text != nullptr && text->starts_with(prefix)) {
      ctx.set(Value(trim(std::string_view(*text).substr(prefix.size()))));
      return StepResult::Next;
    }
  }
  const Value& first = items->front();
  const std::string* text = first.if_string();
  Value result;
  if (text != nullptr && text->find(' ') != std::string::npos) {
    result = Value(trim(std::string_view(*text).substr(text->find(' ') + 1)));
  } else {
    result = first;
  }
  ctx.set(std::move(result));
  return StepResult::Next;
}

// An empty search text leaves the value unchanged; a missing replacement deletes each match.
StepResult step_replace(MarkerContext& ctx) {
  Value* value = ctx.value();
  if (value == nullptr || !value->is_string()) return StepResult::Next;
  const std::string_view from = ctx.arg("replace", 0).value_or("");
  const std::string_view to = ctx.arg("replace", 1).value_or("");
  if (from.empty()) return StepResult::Next;
  const std::string& text = value->as_string();
  // Each append is checked against the room left in the output budget, so a growing result is
  // refused before it is fully built; `set` then charges the finished text.
  const std::size_t room = ctx.run().output.text_room();
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    // Past MAX_BUILT_TEXT the value is left unchanged and the chain goes on, as in `join`.
    if (out.size() > MAX_BUILT_TEXT) return StepResult::Next;
    if (out.size() > room) {
      ctx.refuse();
      return StepResult::EndChain;
    }
    start = at + from.size();
  }
  out.append(text, start);
  ctx.set(Value(std::move(out)));
  return StepResult::Next;
}

// The heading is the argument or else the key's name, followed by the value rendered inside a
// fenced "kivo" block; secrets are written as the redaction text.
StepResult step_prompt(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr) return StepResult::Next;
  std::string out(ctx.arg("prompt").value_or(ctx.key));
  out += " (KIVO):\n```kivo\n";
  out += stringify_value(*value, 0);
  out += "```";
  ctx.set(Value(std::move(out)));
  return StepResult::Next;
}

}  // namespace kivo
