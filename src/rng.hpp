// The per-thread pseudo-random generator shared by the random type hints and the random markers:
// a xorshift64 state seeded from the wall clock on the thread's first draw.
#pragma once

#include <cstdint>

namespace kivo {

// The next state of the calling thread's generator (the draw itself).
std::uint64_t next_random() noexcept;

// The next draw reduced modulo n; for n == 0 the draw itself.
std::uint64_t random_usize(std::uint64_t n) noexcept;

// While one is alive, every draw on its thread gives the same fixed value and leaves the
// generator's state alone: two parses of one document then agree on their random type hints
// whatever order they draw in, and the caller's sequence of draws is not disturbed.
class FixedRandomDraws {
 public:
  FixedRandomDraws() noexcept;
  ~FixedRandomDraws();
  FixedRandomDraws(const FixedRandomDraws&) = delete;
  FixedRandomDraws& operator=(const FixedRandomDraws&) = delete;
};

}  // namespace kivo
