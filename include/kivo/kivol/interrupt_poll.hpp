// How often long record-lines work (a read of a large text or file, a write of many records) asks
// the caller's interrupt check; a yes ends the work with a `KivolError` of kind `Interrupted`.
#pragma once

#include <cstddef>

#include "kivo/interrupt.hpp"

namespace kivo {

// Lines (or records, or values) between two polls: rare enough to cost nothing on the hot path,
// frequent enough that a poll comes every millisecond or so at the readers' speed.
inline constexpr std::size_t KIVOL_INTERRUPT_POLL_INTERVAL = 4096;

// True every KIVOL_INTERRUPT_POLL_INTERVAL-th count when the caller asks to stop.
inline bool interrupt_due(const InterruptCheck& interrupt, std::size_t count) {
  return (count & (KIVOL_INTERRUPT_POLL_INTERVAL - 1)) == 0 && interrupt.requested();
}

}  // namespace kivo
