// A caller's way to stop long record-lines work (a read of a large text or file, a write of many
// records). The core knows nothing of signals: it asks `poll` now and then, and when it answers
// true the work ends with a `KivolError` of kind `Interrupted`.
#pragma once

#include <cstddef>

namespace kivo {

struct Interrupt {
  bool (*poll)(void* context) = nullptr;  // none: never interrupted
  void* context = nullptr;

  bool requested() const { return poll != nullptr && poll(context); }
};

// Lines (or records, or values) between two polls: rare enough to cost nothing on the hot path,
// frequent enough that a poll comes every millisecond or so at the readers' speed.
inline constexpr std::size_t INTERRUPT_POLL_INTERVAL = 4096;

// True every INTERRUPT_POLL_INTERVAL-th count when the caller asks to stop.
inline bool interrupt_due(const Interrupt& interrupt, std::size_t count) {
  return (count & (INTERRUPT_POLL_INTERVAL - 1)) == 0 && interrupt.requested();
}

}  // namespace kivo
