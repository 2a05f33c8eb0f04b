#include "engine/spam_table.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "digest.hpp"

namespace kivo {

namespace {

using Clock = std::chrono::steady_clock;

// Calls from `first` to `last` that count until `last` leaves the window.
struct Calls {
  Clock::time_point first;
  Clock::time_point last;
  std::uint64_t count;
};

struct SpamBucket {
  std::vector<Calls> calls;
  Clock::duration window{};  // the last effective window used with this bucket
  Clock::time_point used{};  // the last call, recorded or refused
};

// The digest is keyed with a secret, so its low half is already a well-spread hash.
struct DigestHash {
  std::size_t operator()(const Digest128& d) const noexcept { return d.low; }
};

struct SpamTable {
  std::mutex mutex;
  std::unordered_map<Digest128, SpamBucket, DigestHash> buckets;
  std::size_t sweep_at = 1024;  // table size that triggers the next sweep of idle buckets
};

SpamTable& spam_table() {
  static SpamTable table;
  return table;
}

// Drops the calls older than `window` (a call in the future counts as elapsed 0).
void prune(SpamBucket& bucket, Clock::time_point now, Clock::duration window) {
  std::erase_if(bucket.calls,
                [&](const Calls& c) { return c.last < now && now - c.last > window; });
}

// Removes buckets whose every call lies outside their window: they behave as absent ones.
void sweep(SpamTable& table, Clock::time_point now) {
  for (auto it = table.buckets.begin(); it != table.buckets.end();) {
    prune(it->second, now, it->second.window);
    it = it->second.calls.empty() ? table.buckets.erase(it) : std::next(it);
  }
  table.sweep_at = std::max<std::size_t>(1024, table.buckets.size() * 2);
}

// Removes the least recently used quarter of the table.
void evict_oldest(SpamTable& table) {
  std::vector<Clock::time_point> used;
  used.reserve(table.buckets.size());
  for (const auto& entry : table.buckets) used.push_back(entry.second.used);
  const auto cut = used.begin() + static_cast<std::ptrdiff_t>(used.size() / 4);
  std::nth_element(used.begin(), cut, used.end());
  const Clock::time_point boundary = *cut;
  std::size_t to_remove = used.size() / 4;
  // Older than the boundary first, then at it, so that equal times cannot stop the eviction.
  for (const bool at_boundary : {false, true}) {
    for (auto it = table.buckets.begin(); it != table.buckets.end() && to_remove > 0;) {
      const Clock::time_point t = it->second.used;
      if (t < boundary || (at_boundary && t == boundary)) {
        it = table.buckets.erase(it);
        --to_remove;
      } else {
        ++it;
      }
    }
  }
}

}  // namespace

bool spam_admit(std::string_view key, std::string_view target, std::uint64_t limit,
                Clock::duration window, Clock::time_point now) {
  const Digest128 id = keyed_digest({key, "::", target});
  SpamTable& table = spam_table();
  std::lock_guard lock(table.mutex);
  if (table.buckets.size() >= table.sweep_at) sweep(table, now);
  auto it = table.buckets.find(id);
  if (it == table.buckets.end()) {
    if (table.buckets.size() >= MAX_SPAM_BUCKETS) sweep(table, now);
    if (table.buckets.size() >= MAX_SPAM_BUCKETS) evict_oldest(table);
    it = table.buckets.try_emplace(id).first;
  }
  SpamBucket& bucket = it->second;
  bucket.window = window;
  bucket.used = now;
  prune(bucket, now, window);
  std::uint64_t count = 0;
  for (const Calls& c : bucket.calls) count += c.count;
  if (count >= limit) return false;
  if (limit > SPAM_EXACT_CALLS && !bucket.calls.empty() &&
      now - bucket.calls.back().first < window / SPAM_EXACT_CALLS) {
    Calls& latest = bucket.calls.back();
    latest.last = std::max(latest.last, now);
    ++latest.count;
  } else {
    bucket.calls.push_back({now, now, 1});
  }
  return true;
}

std::size_t spam_bucket_count() {
  SpamTable& table = spam_table();
  std::lock_guard lock(table.mutex);
  return table.buckets.size();
}

}  // namespace kivo
