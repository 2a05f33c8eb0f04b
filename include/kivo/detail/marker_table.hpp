// Every marker name the core knows and what each layer does with it. The parser, the resolve
// pipeline and the marker dispatch read their marker names and properties from this one table;
// a new marker is one row here and, when it has a step, its step in engine/markers/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivo {

// Properties of a marker, combined as bits.
enum MarkerTrait : std::uint8_t {
  // Runs a built-in step of the marker library; steps run in the order of the table.
  MARKER_STEP = 1 << 0,
  // Runs the built-in step of the row before it under a second name (`import` runs `include`'s).
  MARKER_SAME_STEP_AS_PREVIOUS = 1 << 1,
  // Never handed to a plug-in.
  MARKER_RESERVED = 1 << 2,
  // Parser: a key line with an empty value opens a list.
  MARKER_OPENS_LIST = 1 << 3,
  // Parser: the numeric words of the value are moved into the key's arguments (weights).
  MARKER_TAKES_WEIGHTS = 1 << 4,
  // Parser: the value is moved into the key's arguments; resolve: the top-level key gets the
  // members of the objects that the arguments (or the entries after the marker) name.
  MARKER_NAMES_PARENTS = 1 << 5,
  // Resolve: a top-level key's text names a file, loaded before the walk for placeholders.
  MARKER_LOADS_FILE = 1 << 6,
};

struct MarkerInfo {
  std::string_view name;
  std::uint8_t traits;
};

inline constexpr MarkerInfo MARKERS[] = {
    {"spam", MARKER_STEP | MARKER_RESERVED},
    {"include", MARKER_STEP | MARKER_RESERVED | MARKER_LOADS_FILE},
    {"import", MARKER_SAME_STEP_AS_PREVIOUS | MARKER_RESERVED | MARKER_LOADS_FILE},
    {"env", MARKER_STEP | MARKER_RESERVED},
    {"random", MARKER_STEP | MARKER_RESERVED | MARKER_OPENS_LIST | MARKER_TAKES_WEIGHTS},
    {"ref", MARKER_STEP | MARKER_RESERVED},
    {"i18n", MARKER_STEP | MARKER_RESERVED},
    {"calc", MARKER_STEP | MARKER_RESERVED},
    {"alias", MARKER_STEP | MARKER_RESERVED},
    {"secret", MARKER_STEP | MARKER_RESERVED},
    {"unique", MARKER_STEP | MARKER_RESERVED | MARKER_OPENS_LIST},
    {"geo", MARKER_STEP | MARKER_RESERVED | MARKER_OPENS_LIST},
    // Placeholders are filled in every text, so `template` needs no step of its own.
    {"template", MARKER_RESERVED},
    {"split", MARKER_STEP | MARKER_RESERVED},
    {"join", MARKER_STEP | MARKER_RESERVED | MARKER_OPENS_LIST},
    {"default", MARKER_STEP | MARKER_RESERVED},
    {"clamp", MARKER_STEP | MARKER_RESERVED},
    {"round", MARKER_STEP | MARKER_RESERVED},
    {"map", MARKER_STEP | MARKER_RESERVED},
    {"format", MARKER_STEP | MARKER_RESERVED},
    // Not reserved: a plug-in providing one of these names runs on the built-in step's result.
    {"replace", MARKER_STEP},
    {"sort", MARKER_STEP},
    {"sum", MARKER_STEP},
    {"fallback", MARKER_STEP | MARKER_RESERVED},
    {"once", MARKER_STEP | MARKER_RESERVED},
    {"version", MARKER_STEP | MARKER_RESERVED},
    {"watch", MARKER_STEP | MARKER_RESERVED},
    {"prompt", MARKER_STEP | MARKER_RESERVED},
    {"vision", MARKER_RESERVED},
    {"audio", MARKER_RESERVED},
    // Handled by the resolve pipeline before the walk; neither a step nor reserved.
    {"inherit", MARKER_NAMES_PARENTS},
};

inline constexpr std::size_t NO_MARKER = std::size(MARKERS);

// The row of `name` in MARKERS, or NO_MARKER. PERF: chains are looked up on every marker line
// and again by the resolver; rows whose length or first byte differ are passed over without a
// comparison of the texts.
constexpr std::size_t marker_index(std::string_view name) {
  if (name.empty()) return NO_MARKER;
  for (std::size_t i = 0; i < std::size(MARKERS); ++i) {
    const std::string_view row = MARKERS[i].name;
    if (row.size() == name.size() && row[0] == name[0] && row == name) return i;
  }
  return NO_MARKER;
}

// The traits of `name`; 0 for a name that is not in the table.
constexpr std::uint8_t marker_traits(std::string_view name) {
  const std::size_t i = marker_index(name);
  return i == NO_MARKER ? 0 : MARKERS[i].traits;
}

constexpr bool marker_has(std::string_view name, MarkerTrait trait) {
  return (marker_traits(name) & trait) != 0;
}

// The first entry of `chain` (any range of texts) that has `trait`, or the chain's end.
template <class Chain>
auto find_marker_with(const Chain& chain, MarkerTrait trait) {
  auto it = chain.begin();
  while (it != chain.end() && !marker_has(*it, trait)) ++it;
  return it;
}

template <class Chain>
bool chain_has(const Chain& chain, MarkerTrait trait) {
  return find_marker_with(chain, trait) != chain.end();
}

}  // namespace kivo
