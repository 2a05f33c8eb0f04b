/*
 * Runs a key's marker chain against the built-in steps. At compile time each marker-table row is
 * mapped to its step position, and a static check makes `kSteps` follow the table. For one key,
 * the chain's entries become a bitmask of named steps, and the steps run in table order whatever
 * order the chain lists them in. Then the plug-in step and the key's constraints run, unless a
 * step ended the chain or a write was refused.
 */
#include "engine/markers/dispatch.hpp"

#include <array>
#include <cstdint>

#include "engine/markers/steps.hpp"
#include "engine/validation.hpp"
#include "kivo/detail/marker_table.hpp"

namespace kivo {

namespace {

using StepFn = StepResult (*)(MarkerContext&);

struct Step {
  std::string_view marker;
  StepFn run;
};

// The step of every MARKER_STEP row of the marker table, in the table's order (checked below).
constexpr Step kSteps[] = {
    {"spam", step_spam},         {"include", step_include}, {"env", step_env},
    {"random", step_random},     {"ref", step_ref},         {"i18n", step_i18n},
    {"calc", step_calc},         {"alias", step_alias},     {"secret", step_secret},
    {"unique", step_unique},     {"geo", step_geo},         {"split", step_split},
    {"join", step_join},         {"default", step_default}, {"clamp", step_clamp},
    {"round", step_round},       {"map", step_map},         {"format", step_format},
    {"replace", step_replace},   {"sort", step_sort},       {"sum", step_sum},
    {"fallback", step_fallback}, {"once", step_once},       {"version", step_version},
    {"watch", step_watch},       {"prompt", step_prompt},
};
// Each step owns one bit of the 64-bit mask built by `steps_named`, so there can be no more than
// 64 steps.
static_assert(std::size(kSteps) <= 64);

// Walks MARKERS at compile time: each MARKER_STEP row must name the next `kSteps` entry, and every
// entry must be used.
constexpr bool steps_follow_table() {
  std::size_t next = 0;
  for (const MarkerInfo& marker : MARKERS) {
    if ((marker.traits & MARKER_STEP) == 0) continue;
    if (next == std::size(kSteps) || kSteps[next].marker != marker.name) return false;
    ++next;
  }
  return next == std::size(kSteps);
}
static_assert(steps_follow_table(), "kSteps must hold the MARKER_STEP rows of MARKERS, in order");

constexpr int kNoStep = -1;

// For every row of the marker table, the position of its step in kSteps, or kNoStep.
constexpr auto kStepOfMarker = [] {
  // A row marked MARKER_SAME_STEP_AS_PREVIOUS takes the step of the row before it, so two marker
  // names run one step; if that row has no step, neither does this one.
  std::array<int, std::size(MARKERS)> step{};
  int next = 0;
  for (std::size_t i = 0; i < std::size(MARKERS); ++i) {
    if (MARKERS[i].traits & MARKER_STEP) {
      step[i] = next++;
    } else if ((MARKERS[i].traits & MARKER_SAME_STEP_AS_PREVIOUS) && i > 0) {
      step[i] = step[i - 1];
    } else {
      step[i] = kNoStep;
    }
  }
  return step;
}();

// Which steps the chain names, found in one pass over the chain.
std::uint64_t steps_named(const std::vector<std::string>& chain) {
  // A name listed twice sets the same bit, so each step runs at most once; entries that are not
  // markers, such as arguments, give NO_MARKER and are skipped.
  std::uint64_t mask = 0;
  for (const auto& entry : chain) {
    const std::size_t marker = marker_index(entry);
    if (marker != NO_MARKER && kStepOfMarker[marker] != kNoStep) {
      mask |= std::uint64_t{1} << kStepOfMarker[marker];
    }
  }
  return mask;
}

}  // namespace

void apply_markers(Object& map, std::string_view key, std::size_t slot, const Meta& meta,
                   const DocumentWalk& doc, std::string_view path) {
  // The whole chain shares one context, so `refused` set by any step is seen here.
  MarkerContext ctx{map, key, meta, doc, path, slot};
  const std::uint64_t named = steps_named(meta.markers);
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    // Bits are tested from the lowest, which is table order: a chain "round:calc" still runs calc
    // before round.
    if ((named >> i & 1) == 0) continue;
    // Ending here also skips the plug-in step and the constraint check.
    if (kSteps[i].run(ctx) == StepResult::EndChain || ctx.refused) return;
  }
  step_plugin(ctx);
  if (ctx.refused) return;
  // Constraints are checked against the value the steps left, once, after every step.
  if (meta.constraints) validate_constraints(map, key, *meta.constraints);
}

}  // namespace kivo
