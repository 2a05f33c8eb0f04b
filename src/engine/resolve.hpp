// The resolution of active documents: packages, includes, inheritance, private keys, the marker
// walk, placeholder filling and the final validation.
#pragma once

#include <cstddef>
#include <string_view>

#include "document.hpp"
#include "engine/document_walk.hpp"
#include "engine/options.hpp"
#include "engine/run_state.hpp"
#include "interrupt.hpp"
#include "limits.hpp"
#include "value.hpp"

namespace kivo {

enum class ResolveStatus {
  Complete,
  // The interrupt check asked the run to stop: the tree is partly resolved and must be dropped.
  Interrupted,
};

// Rewrites `result.root` in place when the document is active; consumes `result.uses`. The
// interrupt check is asked from time to time during long work.
ResolveStatus resolve(ParseResult& result, const Options& options, InterruptCheck interrupt = {});

// Resolves one document of a run: the outermost one, or one that the run loads.
void resolve_document(ParseResult& result, RunState& run, const DocumentFrame& frame);

// Resolves the object `value` found at object path `path`, `depth` levels below the root, and
// everything below it.
void resolve_value(Value& value, const DocumentWalk& doc, std::string_view path, std::size_t depth);

}  // namespace kivo
