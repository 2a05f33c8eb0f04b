// Validating mode: the declared constraints of every field, tested against one record.
#include <re2/re2.h>

#include <string>

#include "kivol/record_builder.hpp"

namespace kivo {

namespace {

// Longer patterns impose no condition: they bound the work of compiling untrusted input.
constexpr std::size_t MAX_PATTERN_BYTES = 256;

bool has_type(const Value& v, std::string_view type) {
  if (type == "int") return v.is_int();
  if (type == "bool") return v.is_bool();
  if (type == "float") return v.is_int() || v.is_float();
  if (type == "string") return v.is_string();
  return true;
}

std::string enum_text(const Value& v) {
  switch (v.tag()) {
    case Tag::String:
      return v.as_string();
    case Tag::Int:
      return std::to_string(v.as_int());
    case Tag::Float:
      return shortest(v.as_float());
    case Tag::Bool:
      return v.as_bool() ? "true" : "false";
    default:
      return {};
  }
}

// The first broken constraint of one field, as a message; nothing when all hold.
std::optional<std::string> violation(const FieldDecl& decl, const Value& v) {
  const Constraints& c = decl.constraints;
  const std::string quoted = "`" + decl.name + "`";
  if (c.required && (v.is_null() || (v.is_string() && v.as_string().empty()))) {
    return quoted + " is required";
  }
  if (v.is_null()) return std::nullopt;
  if (c.type && !has_type(v, *c.type)) return quoted + " expected type `" + *c.type + "`";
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
    if (v.is_int()) number = static_cast<double>(v.as_int());
    if (v.is_float()) number = v.as_float();
    if (v.is_string()) number = static_cast<double>(v.as_string().size());
    if (number) {
      // Written as negations so that NaN on either side breaks the bound.
      if (c.min && !(*c.min <= *number)) {
        return quoted + " value " + shortest(*number) + " is below min " + shortest(*c.min);
      }
      if (c.max && !(*number <= *c.max)) {
        return quoted + " value " + shortest(*number) + " exceeds max " + shortest(*c.max);
      }
    }
  }
  if (c.pattern && v.is_string() && c.pattern->size() <= MAX_PATTERN_BYTES) {
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 re(*c.pattern, options);
    if (re.ok() && !RE2::PartialMatch(v.as_string(), re)) {
      return quoted + " does not match pattern /" + *c.pattern + "/";
    }
  }
  return std::nullopt;
}

}  // namespace

void check_constraints(const FieldList& list, const Object& values, std::size_t record_index,
                       std::size_t record_line, BlockKeyLines& key_lines,
                       std::vector<Diagnostic>& out) {
  for (const FieldDecl& decl : list.fields) {
    const auto found = values.find(decl.name);
    static const Value kNull;
    const Value& v = found == values.end() ? kNull : found->second;
    if (auto message = violation(decl, v)) {
      const std::size_t line = decl.block ? key_lines.line_of(decl.name, record_line) : record_line;
      out.push_back(
          Diagnostic{DiagnosticKind::ConstraintViolation, std::move(*message), record_index, line});
    }
  }
}

}  // namespace kivo
