// The process-wide rate-limit table of the `spam` marker: per bucket, the calls that passed within
// the bucket's window. Buckets are keyed by a keyed digest of their text, so a long target text
// costs no memory in the table, and the table is bounded in size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivo {

// Buckets kept at most, whatever targets documents name. Past it, buckets whose calls all lie
// outside their window go first, then the least recently used quarter of the table.
inline constexpr std::size_t MAX_SPAM_BUCKETS = 65536;
// Calls a bucket keeps one by one. Under a higher limit, calls less than a sixteenth of the window
// apart share one entry that lasts as long as its latest call, so a bucket holds at most about
// seventeen entries (and such a call may count up to a sixteenth of the window longer).
inline constexpr std::size_t SPAM_EXACT_CALLS = 16;

// Records a call in the bucket of `key` and `target` when fewer than `limit` of its calls lie
// within `window` of `now`; returns whether the call was recorded. Thread-safe.
bool spam_admit(std::string_view key, std::string_view target, std::uint64_t limit,
                std::chrono::steady_clock::duration window,
                std::chrono::steady_clock::time_point now);

// Buckets held now.
std::size_t spam_bucket_count();

}  // namespace kivo
