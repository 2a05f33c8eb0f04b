// The per-thread pseudo-random generator shared by the random type hints and the random markers:
// a xorshift64 state seeded from the wall clock on the thread's first draw.
#pragma once

#include <cstdint>

namespace kivo {

// The next state of the calling thread's generator (the draw itself).
std::uint64_t next_random() noexcept;

// The next draw reduced modulo n; for n == 0 the draw itself.
std::uint64_t random_usize(std::uint64_t n) noexcept;

}  // namespace kivo
