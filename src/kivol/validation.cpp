// Validating mode: the declared constraints of every field, tested against one record.
#include <re2/re2.h>

#include <memory>
#include <string>

#include "kivo/kivol/pattern_cache.hpp"
#include "kivo/limits.hpp"
#include "kivol/record_builder.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

std::shared_ptr<const RE2> compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  return std::make_shared<const RE2>(pattern, options);
}

bool has_type(Tag tag, std::string_view type) {
  if (type == "int") return tag == Tag::Int;
  if (type == "bool") return tag == Tag::Bool;
  if (type == "float") return tag == Tag::Int || tag == Tag::Float;
  if (type == "string") return tag == Tag::String;
  return true;
}

std::string enum_text(const ScalarView& v) {
  switch (v.tag) {
    case Tag::String:
      return std::string(v.text);
    case Tag::Int:
      return std::to_string(v.integer);
    case Tag::Float:
      return fixed_notation(v.number);
    case Tag::Bool:
      return v.boolean ? "true" : "false";
    default:
      return {};
  }
}

// The first broken constraint of field `field` of field list `list`, as a message; nothing when
// all hold.
std::optional<std::string> violation(const FieldDecl& decl, const ScalarView& v, std::size_t list,
                                     std::size_t field, PatternCache& patterns) {
  const Constraints& c = decl.constraints;
  const std::string quoted = "`" + decl.name + "`";
  if (c.required && (v.tag == Tag::Null || (v.tag == Tag::String && v.text.empty()))) {
    return quoted + " is required";
  }
  if (v.tag == Tag::Null) return std::nullopt;
  if (c.type && !has_type(v.tag, *c.type)) return quoted + " expected type `" + *c.type + "`";
  if (c.enum_values) {
    const std::string text = enum_text(v);
    bool found = false;
    for (const auto& allowed : *c.enum_values) found = found || allowed == text;
    if (!found) {
      std::string message = quoted + " must be one of [";
      for (std::size_t i = 0; i < c.enum_values->size(); ++i) {
        if (i > 0) message += '|';
        message += (*c.enum_values)[i];
      }
      return message + "]";
    }
  }
  if (c.min || c.max) {
    std::optional<double> number;
    if (v.tag == Tag::Int) number = static_cast<double>(v.integer);
    if (v.tag == Tag::Float) number = v.number;
    if (v.tag == Tag::String) number = static_cast<double>(v.text.size());
    if (number) {
      // Written as negations so that NaN on either side breaks the bound.
      if (c.min && !(*c.min <= *number)) {
        return quoted + " value " + fixed_notation(*number) + " is below min " +
               fixed_notation(*c.min);
      }
      if (c.max && !(*number <= *c.max)) {
        return quoted + " value " + fixed_notation(*number) + " exceeds max " +
               fixed_notation(*c.max);
      }
    }
  }
  if (c.pattern && v.tag == Tag::String &&
      patterns.search(list, field, *c.pattern, v.text) == false) {
    return quoted + " does not match pattern /" + *c.pattern + "/";
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> PatternCache::search(std::size_t list, std::size_t field,
                                         const std::string& pattern, std::string_view text) {
  if (pattern.size() > MAX_PATTERN_BYTES) return std::nullopt;
  if (list != list_) {
    list_ = list;
    compiled_.clear();
    kept_ = 0;
  }
  if (compiled_.size() <= field) compiled_.resize(field + 1);
  std::shared_ptr<const RE2> re = compiled_[field];
  if (!re) {
    re = compile(pattern);
    if (kept_ < MAX_KEPT_PATTERNS) {
      compiled_[field] = re;
      ++kept_;
    }
  }
  if (!re->ok()) return std::nullopt;
  return RE2::PartialMatch(text, *re);
}

void check_constraints(const FieldList& list, std::size_t list_index,
                       const std::vector<FieldSlot>& values, std::size_t record_index,
                       std::size_t record_line, BlockKeyLines& key_lines, PatternCache& patterns,
                       std::vector<Diagnostic>& out) {
  for (std::size_t i = 0; i < list.fields.size(); ++i) {
    const FieldDecl& decl = list.fields[i];
    if (auto message = violation(decl, values[i].view(), list_index, i, patterns)) {
      const std::size_t line = decl.block ? key_lines.line_of(decl.name, record_line) : record_line;
      out.push_back(
          Diagnostic{DiagnosticKind::ConstraintViolation, std::move(*message), record_index, line});
    }
  }
}

}  // namespace kivo
