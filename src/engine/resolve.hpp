// The resolution of active documents: packages, includes, inheritance, private keys, the marker
// walk, placeholder filling and the final validation. `resolve` (kivo/resolve.hpp) starts a run;
// the rest is the engine's own.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/document_walk.hpp"
#include "engine/run_state.hpp"
#include "kivo/document.hpp"
#include "kivo/resolve.hpp"
#include "kivo/value.hpp"

namespace kivo {

// Resolves one document of a run: the outermost one, or one that the run loads.
void resolve_document(ParseResult& result, RunState& run, const DocumentFrame& frame);

// Resolves the object `value` found at object path `path`, `depth` levels below the root, and
// everything below it.
void resolve_value(Value& value, const DocumentWalk& doc, std::string_view path, std::size_t depth);

}  // namespace kivo
