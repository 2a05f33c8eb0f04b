#include "engine/markers/dispatch.hpp"

#include <cstdint>

#include "engine/markers/steps.hpp"
#include "engine/validation.hpp"

namespace kivo {

namespace {

using StepFn = StepResult (*)(MarkerContext&);

struct Step {
  std::string_view name;
  std::string_view other_name;  // a second name that triggers the same step
  StepFn run;
};

// The built-in steps in their fixed order. Each runs once when its name occurs in the chain.
constexpr Step kSteps[] = {
    {"spam", {}, step_spam},       {"include", "import", step_include},
    {"env", {}, step_env},         {"random", {}, step_random},
    {"ref", {}, step_ref},         {"i18n", {}, step_i18n},
    {"calc", {}, step_calc},       {"alias", {}, step_alias},
    {"secret", {}, step_secret},   {"unique", {}, step_unique},
    {"geo", {}, step_geo},         {"split", {}, step_split},
    {"join", {}, step_join},       {"default", {}, step_default},
    {"clamp", {}, step_clamp},     {"round", {}, step_round},
    {"map", {}, step_map},         {"format", {}, step_format},
    {"replace", {}, step_replace}, {"sort", {}, step_sort},
    {"sum", {}, step_sum},         {"fallback", {}, step_fallback},
    {"once", {}, step_once},       {"version", {}, step_version},
    {"watch", {}, step_watch},     {"prompt", {}, step_prompt},
};
static_assert(std::size(kSteps) <= 64);

// Which steps the chain names, found in one pass over the chain.
std::uint64_t steps_named(const std::vector<std::string>& chain) {
  std::uint64_t mask = 0;
  for (const auto& entry : chain) {
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
      if (entry == kSteps[i].name ||
          (!kSteps[i].other_name.empty() && entry == kSteps[i].other_name)) {
        mask |= std::uint64_t{1} << i;
        break;
      }
    }
  }
  return mask;
}

}  // namespace

bool is_reserved_marker(std::string_view name) {
  for (std::string_view reserved : RESERVED_MARKERS) {
    if (name == reserved) return true;
  }
  return false;
}

void apply_markers(Object& map, std::string_view key, const Meta& meta, const DocumentWalk& doc,
                   std::string_view path) {
  MarkerContext ctx{map, key, meta, doc, path};
  const std::uint64_t named = steps_named(meta.markers);
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    if ((named >> i & 1) == 0) continue;
    if (kSteps[i].run(ctx) == StepResult::EndChain || ctx.refused) return;
  }
  step_plugin(ctx);
  if (ctx.refused) return;
  if (meta.constraints) validate_constraints(map, key, *meta.constraints);
}

}  // namespace kivo
