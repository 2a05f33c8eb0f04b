// The resolution of active documents, as offered to callers of the core.
#pragma once

#include "kivo/document.hpp"
#include "kivo/interrupt.hpp"
#include "kivo/options.hpp"

namespace kivo {

enum class ResolveStatus {
  Complete,
  // The interrupt check asked the run to stop: the tree is partly resolved and must be dropped.
  Interrupted,
};

// Rewrites `result.root` in place when the document is active; consumes `result.uses`. The
// interrupt check is asked from time to time during long work.
ResolveStatus resolve(ParseResult& result, const Options& options, InterruptCheck interrupt = {});

}  // namespace kivo
