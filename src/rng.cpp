/*
 * Produces 64-bit draws from a per-thread xorshift64 state, which is seeded from the real-time
 * clock on the thread's first draw. A FixedRandomDraws guard raises a per-thread counter. While
 * that counter is nonzero, draws return one constant and leave the state untouched, and guards may
 * nest.
 */
#include "rng.hpp"

#include <time.h>

namespace kivo {

namespace {

constexpr std::uint64_t kFallbackSeed = 0xCAFEDEADBEEF1234ull;

std::uint64_t clock_seed() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return kFallbackSeed;
  const std::uint64_t seed = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
                             static_cast<std::uint64_t>(now.tv_nsec);
  return seed == 0 ? kFallbackSeed : seed;
}

constexpr std::uint64_t kFixedDraw = 0x9E3779B97F4A7C15ull;

thread_local std::uint64_t tls_state = 0;
thread_local unsigned tls_fixed_draws = 0;

}  // namespace

std::uint64_t next_random() noexcept {
  if (tls_fixed_draws != 0) return kFixedDraw;
  std::uint64_t x = tls_state;
  // Zero marks an unseeded thread. clock_seed never returns 0 and xorshift keeps a nonzero state
  // nonzero, so seeding happens once per thread.
  if (x == 0) x = clock_seed();
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  tls_state = x;
  return x;
}

std::uint64_t random_usize(std::uint64_t n) noexcept {
  const std::uint64_t draw = next_random();
  return n == 0 ? draw : draw % n;
}

FixedRandomDraws::FixedRandomDraws() noexcept {
  ++tls_fixed_draws;
}

FixedRandomDraws::~FixedRandomDraws() {
  --tls_fixed_draws;
}

}  // namespace kivo
