// Runs one key's marker chain: the built-in steps in the order of the marker table
// (marker_table.hpp), at most one plug-in marker, then the key's own constraints.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/document_walk.hpp"
#include "kivo/document.hpp"
#include "kivo/value.hpp"

namespace kivo {

// Every outcome, errors included, is a value stored under `key` in `map`, the object at `path` of
// the document, where it stands at position `slot`. A value refused by the run's output budget
// leaves the budget error and ends the chain.
void apply_markers(Object& map, std::string_view key, std::size_t slot, const Meta& meta,
                   const DocumentWalk& doc, std::string_view path);

}  // namespace kivo
