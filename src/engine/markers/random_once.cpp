// Random choices from lists, and values generated once and kept in the lock file.

#include <chrono>
#include <cstdio>

#include "engine/lock_file.hpp"
#include "engine/markers/steps.hpp"
#include "kivo/parser.hpp"
#include "rng.hpp"

namespace kivo {

namespace {

// Lowercase hex, zero-padded to at least `width` digits. The 17-byte buffer fits the 16 digits of
// any 64-bit value plus the terminator.
std::string hex(std::uint64_t value, int width) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(value));
  return buf;
}

// "random" gives a decimal number from `random_usize` with the bound 4294967295. "timestamp" gives
// Unix seconds, with pre-epoch clocks clamped to 0. Any other kind falls through to UUID-shaped
// text built from two random draws.
std::string generate(std::string_view kind) {
  if (kind == "random") return std::to_string(random_usize(4294967295u));
  if (kind == "timestamp") {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return std::to_string(seconds < 0 ? 0 : seconds);
  }
  const std::uint64_t x1 = next_random();
  const std::uint64_t x2 = next_random();
  // The groups have 8-4-4-4-12 hex digits. Adding 0x4000 to a 12-bit field puts the third group in
  // 0x4000 to 0x4FFF, and adding 0x8000 to a 14-bit field puts the fourth group in 0x8000 to
  // 0xBFFF, which is the version-4, variant-1 UUID layout.
  return hex(x1 >> 32, 8) + "-" + hex((x1 >> 16) & 0xFFFF, 4) + "-" +
         hex(((x1 >> 16) & 0xFFF) + 0x4000, 4) + "-" + hex(((x2 >> 48) & 0x3FFF) + 0x8000, 4) +
         "-" + hex(x2 & 0xFFFFFFFFFFFFull, 12);
}

}  // namespace

// `items` must be non-empty, since the code divides by and takes modulo of n. Missing weights are
// filled in three ways. With no weights, each item gets 100 / n. If the given weights sum to less
// than 100, the remainder is split among the missing items, so weights [50] over three items
// become [50, 25, 25]. Otherwise each missing item gets the mean of the given weights.
Value weighted_random(const std::vector<Value>& items, std::vector<double> weights) {
  const std::size_t n = items.size();
  const std::size_t m = weights.size();
  if (m < n) {
    double fill;
    if (m == 0) {
      fill = 100.0 / static_cast<double>(n);
    } else {
      double s = 0;
      for (double w : weights) s += w;
      fill = s < 100 ? (100 - s) / static_cast<double>(n - m) : s / static_cast<double>(m);
    }
    weights.resize(n, fill);
  }
  double total = 0;
  for (double w : weights) total += w;
  const std::uint64_t draw = next_random();
  if (total <= 0) return items[draw % n];
  // The draw becomes a fraction in steps of 1/10000, and the first item whose running share of the
  // total reaches it is chosen. A total of zero or less falls back to a uniform pick.
  const double r = static_cast<double>(draw % 10000) / 10000.0;
  double running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    running += weights[i] / total;
    if (r <= running) return items[i];
  }
  // Reached when rounding leaves the final running share just below r.
  return items[n - 1];
}

// Non-array values are left untouched, and an empty array becomes null. Arguments that do not read
// as floats are dropped, so the weights that remain shift onto earlier items.
StepResult step_random(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_array()) return StepResult::Next;
  const Array& items = value->as_array();
  if (items.empty()) {
    ctx.set(Value());
    return StepResult::Next;
  }
  Value choice;
  if (!ctx.meta.args.empty()) {
    std::vector<double> weights;
    for (const auto& arg : ctx.meta.args) {
      if (auto w = read_float(arg)) weights.push_back(*w);
    }
    choice = weighted_random(items, std::move(weights));
  } else {
    choice = items[random_usize(items.size())];
  }
  ctx.set(std::move(choice));
  return StepResult::Next;
}

StepResult step_once(MarkerContext& ctx) {
  const std::string_view kind = ctx.arg("once").value_or("uuid");
  const std::string dir = lock_dir(ctx.frame().base_path);
  LockFiles& files = ctx.run().lock_files;
  // A value already kept for this key in the lock files of this base directory wins, so the value
  // is generated only once. A new value is stored before it is set.
  if (auto kept = files.find(dir, ctx.key)) {
    ctx.set(Value(std::move(*kept)));
    return StepResult::Next;
  }
  const std::string generated = generate(kind);
  files.store(dir, ctx.key, generated);
  ctx.set(Value(generated));
  return StepResult::Next;
}

}  // namespace kivo
