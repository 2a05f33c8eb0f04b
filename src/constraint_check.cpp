/*
 * Checks one scalar against a key's constraints and returns the text of the first rule it breaks.
 * CompiledPatterns keeps compiled regular expressions between calls for the pattern check.
 * first_violation applies its checks in a fixed order (required, null, type, enum, bounds,
 * pattern), so only the earliest failure is reported. Each message names the key using the style's
 * prefix and quote.
 */
#include "kivo/detail/constraint_check.hpp"

#include <re2/re2.h>

#include "kivo/limits.hpp"

namespace kivo {

namespace {

// A type name not listed here accepts every tag, and "float" also accepts ints.
bool has_type(Tag tag, std::string_view type) {
  if (type == "int") return tag == Tag::Int;
  if (type == "float") return tag == Tag::Int || tag == Tag::Float;
  if (type == "bool") return tag == Tag::Bool;
  if (type == "string") return tag == Tag::String;
  return true;
}

// Null, arrays, objects and secrets give the empty text.
std::string enum_text(const ScalarView& v, const ConstraintStyle& style) {
  switch (v.tag) {
    case Tag::String:
      return std::string(v.text);
    case Tag::Int:
      return std::to_string(v.integer);
    case Tag::Float:
      return style.number_text(v.number);
    case Tag::Bool:
      return v.boolean ? "true" : "false";
    default:
      return {};
  }
}

std::string quoted(std::string_view prefix, char quote, std::string_view text) {
  std::string out(prefix);
  out += quote;
  out += text;
  out += quote;
  return out;
}

}  // namespace

std::optional<bool> CompiledPatterns::search(std::size_t slot, const std::string& pattern,
                                             std::string_view text) {
  // An over-long pattern and a pattern that fails to compile both give nullopt, which
  // first_violation treats as a match.
  if (pattern.size() > MAX_PATTERN_BYTES) return std::nullopt;
  // The cache is keyed by slot alone, so a caller must keep to one pattern per slot or call
  // clear() before giving slots new patterns.
  if (compiled_.size() <= slot) compiled_.resize(slot + 1);
  std::shared_ptr<const RE2> re = compiled_[slot];
  if (!re) {
    RE2::Options options;
    options.set_log_errors(false);  // a pattern that does not compile is skipped silently
    re = std::make_shared<const RE2>(pattern, options);
    // Once MAX_KEPT_PATTERNS are kept, a new pattern is compiled on each call and dropped
    // afterwards; the local shared_ptr keeps it alive through the match.
    if (kept_ < MAX_KEPT_PATTERNS) {
      compiled_[slot] = re;
      ++kept_;
    }
  }
  if (!re->ok()) return std::nullopt;
  // PartialMatch finds the pattern anywhere in the text unless the pattern is anchored.
  return RE2::PartialMatch(text, *re);
}

void CompiledPatterns::clear() {
  compiled_.clear();
  kept_ = 0;
}

std::optional<std::string> first_violation(const Constraints& c, std::string_view name,
                                           const ScalarView* value, const ConstraintStyle& style,
                                           CompiledPatterns& patterns, std::size_t slot) {
  const auto named = [&] { return quoted(style.prefix, style.quote, name); };
  if (value == nullptr) {
    if (c.required) return named() + " is required";
    return std::nullopt;
  }
  const ScalarView& v = *value;
  // An empty string counts as missing for a required key.
  if (c.required && (v.tag == Tag::Null || (v.tag == Tag::String && v.text.empty()))) {
    return named() + " is required";
  }
  if (v.tag == Tag::Null && style.null_ends_checks) return std::nullopt;
  if (c.type && !has_type(v.tag, *c.type)) {
    return named() + " expected type " + quoted({}, style.quote, *c.type);
  }
  if (c.enum_values) {
    const std::string text = enum_text(v, style);
    bool found = false;
    // The comparison is on text, so Int 3 matches an allowed "3", and a null, array or object
    // gives "", which matches only an empty allowed value.
    for (const auto& allowed : *c.enum_values) found = found || allowed == text;
    if (!found) {
      std::string message = named() + " must be one of [";
      for (std::size_t i = 0; i < c.enum_values->size(); ++i) {
        if (i > 0) message += '|';
        message += (*c.enum_values)[i];
      }
      return message + "]";
    }
  }
  if (c.min || c.max) {
    std::optional<double> measure;
    if (v.tag == Tag::Int) measure = static_cast<double>(v.integer);
    if (v.tag == Tag::Float) measure = v.number;
    if (v.tag == Tag::String) measure = static_cast<double>(v.text.size());
    // Booleans, nulls and other tags have no measure and skip the bounds. A string is measured in
    // bytes, so "abc" against max 2 reports value 3.
    if (measure) {
      // Written as negations where NaN on either side breaks the bound.
      const bool below =
          c.min && (style.nan_breaks_bounds ? !(*c.min <= *measure) : *measure < *c.min);
      const bool above =
          c.max && (style.nan_breaks_bounds ? !(*measure <= *c.max) : *measure > *c.max);
      // With nan_breaks_bounds, a NaN measure is reported as below min whenever a min is set;
      // without it, NaN passes both bounds. Below is checked before above.
      if (below) {
        return named() + " value " + style.number_text(*measure) + " is below min " +
               style.number_text(*c.min);
      }
      if (above) {
        return named() + " value " + style.number_text(*measure) + " exceeds max " +
               style.number_text(*c.max);
      }
    }
  }
  // Only a definite false counts, so nullopt from an unusable pattern is not a violation.
  if (c.pattern && v.tag == Tag::String && patterns.search(slot, *c.pattern, v.text) == false) {
    return named() + " does not match pattern /" + *c.pattern + "/";
  }
  return std::nullopt;
}

}  // namespace kivo
