// A bound on the files and bytes that one resolution run loads (includes, packages and watched
// files of every nesting level together), so that documents that include each other many times
// per level cannot make the work grow exponentially.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo {

// Far above any real document; reached only by files that include each other over and over.
inline constexpr std::size_t MAX_RUN_FILES = 10000;
inline constexpr std::uintmax_t MAX_RUN_BYTES = 256u * 1024 * 1024;

struct LoadBudget {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;

  // Whether one more file of `size` bytes may be loaded; counts it when so.
  bool take(std::uintmax_t size);
};

// The text stored (behind the marker's tag) when the budget refuses a file.
std::string load_budget_message();

}  // namespace kivo
