// The i18n step: the translation for the run's language, optionally a plural form chosen by a
// count that another key holds.
#include <cmath>
#include <limits>

#include "engine/markers/steps.hpp"
#include "engine/value_paths.hpp"

namespace kivo {

namespace {

// The entry for `name`, else the entry `fallback`, else the first entry; nullptr when empty.
const Value* pick(const Object& table, std::string_view name, std::string_view fallback) {
  // Exact name first, then the fallback name, then whichever entry the table holds first.
  if (auto it = table.find(name); it != table.end()) return &it->second;
  if (auto it = table.find(fallback); it != table.end()) return &it->second;
  return table.empty() ? nullptr : &table.begin()->second;
}

// Null or non-numeric reads as 0, NaN as 0, other floats truncate toward zero and clamp to the
// int64 range: 3.9 gives 3, -2.5 gives -2, 1e30 gives the int64 maximum.
std::int64_t count_of(const Value* v) {
  if (v == nullptr) return 0;
  if (v->is_int()) return v->as_int();
  const double x = v->as_float();
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

const Value* numeric(const Value* v) {
  return v != nullptr && (v->is_int() || v->is_float()) ? v : nullptr;
}

}  // namespace

// Chooses the plural form name from the count's absolute value and the language. Examples: ru 21
// gives "one", 11 "many", 23 "few", 13 "many"; ar 103 gives "few", 111 "many", 100 "other"; fr 0
// and 1 give "one".
std::string_view plural_category(std::string_view lang, std::int64_t count) {
  // |count| without overflow for the most negative count.
  const std::uint64_t n =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  const std::uint64_t last = n % 10, last2 = n % 100;
  // Any tag that is not two letters, such as "pt-BR", gets the one/other rule for n == 1.
  if (lang.size() != 2) return n == 1 ? "one" : "other";
  if (lang == "ru" || lang == "uk" || lang == "be" || lang == "pl") {
    if (last == 1 && last2 != 11) return "one";
    if (last >= 2 && last <= 4 && !(last2 >= 12 && last2 <= 14)) return "few";
    return "many";
  }
  if (lang == "cs" || lang == "sk") {
    if (n == 1) return "one";
    // Uses the signed count so 0 is "other"; 2 to 4 and -2 to -4 give "few".
    if (count != 0 && n < 5) return "few";
    return "other";
  }
  if (lang == "ar") {
    if (n == 0) return "zero";
    if (n == 1) return "one";
    if (n == 2) return "two";
    if (last2 >= 3 && last2 <= 10) return "few";
    if (last2 >= 11) return "many";
    return "other";
  }
  if (lang == "fr" || lang == "pt") return n < 2 ? "one" : "other";
  if (lang == "ja" || lang == "zh" || lang == "ko" || lang == "vi" || lang == "th") return "other";
  return n == 1 ? "one" : "other";
}

// The key's value must be an object keyed by language. The run's language picks an entry, else
// "en", else the first. Without an i18n argument, or when the entry is not an object of plural
// forms, that entry is stored as it is.
StepResult step_i18n(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_object()) return StepResult::Next;
  const std::string_view lang = ctx.run().settings.lang_or_default();
  const Value* translation = pick(value->as_object(), lang, "en");
  const auto source = ctx.arg("i18n");
  if (translation == nullptr || !source || !translation->is_object()) {
    Value result = translation ? *translation : Value();
    ctx.set(std::move(result));
    return StepResult::Next;
  }
  const Value* sibling = nullptr;
  // A sibling named by the argument is used only if numeric; otherwise the same text is tried as a
  // dotted document path, and anything else counts as 0.
  if (auto it = ctx.map.find(*source); it != ctx.map.end()) sibling = numeric(&it->second);
  const std::int64_t count = count_of(sibling ? sibling : numeric(deep_find(ctx.root(), *source)));
  // A missing category falls back to "other", then to the first form.
  const Value* form = pick(translation->as_object(), plural_category(lang, count), "other");
  Value result = form ? *form : Value();
  if (result.is_string()) {
    const std::string digits = std::to_string(count);
    std::string& text = result.as_string();
    // Searching resumes after the inserted digits, so they are not scanned again; 7 is the length
    // of "{count}". Example: "{count} files" with count 3 gives "3 files".
    for (std::size_t at = text.find("{count}"); at != std::string::npos;
         at = text.find("{count}", at + digits.size())) {
      text.replace(at, 7, digits);
    }
  }
  ctx.set(std::move(result));
  return StepResult::Next;
}

}  // namespace kivo
