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

namespace marker_detail {

// The rows of MARKERS grouped by the first byte of their names: the rows starting with byte `b`
// are `rows[first[b]]` up to `rows[first[b + 1]]`, in table order.
struct RowsByFirstByte {
  std::uint8_t first[257];
  std::uint8_t rows[std::size(MARKERS)];
};

inline constexpr RowsByFirstByte kRowsByFirstByte = [] {
  static_assert(std::size(MARKERS) < 256);
  RowsByFirstByte table{};
  std::size_t next = 0;
  for (std::size_t byte = 0; byte < 256; ++byte) {
    table.first[byte] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < std::size(MARKERS); ++i) {
      if (static_cast<unsigned char>(MARKERS[i].name[0]) == byte) {
        table.rows[next++] = static_cast<std::uint8_t>(i);
      }
    }
  }
  table.first[256] = static_cast<std::uint8_t>(next);
  return table;
}();

}  // namespace marker_detail

// The row of `name` in MARKERS, or NO_MARKER. PERF: chains are looked up on every marker line
// and again by the resolver, and most of their entries (arguments) are no marker: only the few
// rows that share the name's first byte are compared.
constexpr std::size_t marker_index(std::string_view name) {
  if (name.empty()) return NO_MARKER;
  const auto& table = marker_detail::kRowsByFirstByte;
  const auto byte = static_cast<unsigned char>(name[0]);
  for (std::size_t k = table.first[byte]; k < table.first[byte + 1]; ++k) {
    if (MARKERS[table.rows[k]].name == name) return table.rows[k];
  }
  return NO_MARKER;
}

static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(MARKERS); ++i) {
        if (marker_index(MARKERS[i].name) != i) return false;
      }
      return marker_index("") == NO_MARKER && marker_index("s") == NO_MARKER &&
             marker_index("envs") == NO_MARKER && marker_index("\xFF") == NO_MARKER;
    }(),
    "every marker is found by its name, and only by it");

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
