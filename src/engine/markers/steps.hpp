// The built-in marker steps. Each runs only when its name occurs in the chain; `apply_markers`
// calls them in their fixed order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/markers/context.hpp"

namespace kivo {

// Value sources.
StepResult step_spam(MarkerContext& ctx);
StepResult step_env(MarkerContext& ctx);
StepResult step_ref(MarkerContext& ctx);
StepResult step_alias(MarkerContext& ctx);
StepResult step_secret(MarkerContext& ctx);
StepResult step_default(MarkerContext& ctx);

// Arithmetic.
StepResult step_calc(MarkerContext& ctx);
// A calculator outcome as a key's value: the number, or "CALC_ERR: " and the message.
Value calc_result(const std::variant<double, std::string>& result);

// Random and generated values.
StepResult step_random(MarkerContext& ctx);
StepResult step_once(MarkerContext& ctx);

// Lists and text.
StepResult step_unique(MarkerContext& ctx);
StepResult step_geo(MarkerContext& ctx);
StepResult step_split(MarkerContext& ctx);
StepResult step_join(MarkerContext& ctx);
StepResult step_map(MarkerContext& ctx);
StepResult step_replace(MarkerContext& ctx);
StepResult step_sort(MarkerContext& ctx);
StepResult step_sum(MarkerContext& ctx);
StepResult step_prompt(MarkerContext& ctx);

// Numbers and versions.
StepResult step_clamp(MarkerContext& ctx);
StepResult step_round(MarkerContext& ctx);
StepResult step_format(MarkerContext& ctx);
StepResult step_version(MarkerContext& ctx);

// Localisation.
StepResult step_i18n(MarkerContext& ctx);

// Files.
StepResult step_include(MarkerContext& ctx);
StepResult step_fallback(MarkerContext& ctx);
StepResult step_watch(MarkerContext& ctx);

// Plug-in markers of the run's runtime.
StepResult step_plugin(MarkerContext& ctx);

// Helpers of the steps that other units share.
// The delimiter named by a `split`/`join` argument ("," without one).
std::string delimiter_from_keyword(std::optional<std::string_view> argument);
// Indented plain-text rendering of a value (objects by sorted key); secrets as "[SECRET]".
std::string stringify_value(const Value& value, std::size_t indent);
// Plural category name of a count in a language.
std::string_view plural_category(std::string_view lang, std::int64_t count);
// One of `items` (non-empty), chosen by `weights` read as percentages.
Value weighted_random(const std::vector<Value>& items, std::vector<double> weights);

}  // namespace kivo
