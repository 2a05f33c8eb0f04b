// Bounds on one resolution run, shared by every nesting level: the files and bytes it loads
// (includes, packages and watched files), so that documents that include each other many times
// per level cannot make the work grow exponentially; and the bytes that markers and placeholders
// write into the tree, so that a short line cannot copy a large value many times over (a
// reference to a 1 MiB text on each of a million lines) and take all memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "value.hpp"

namespace kivo {

// Far above any real document; reached only by files that include each other over and over.
inline constexpr std::size_t MAX_RUN_FILES = 10000;
inline constexpr std::uintmax_t MAX_RUN_BYTES = 256u * 1024 * 1024;

// Far above what real documents compute; a write past it is dropped and the key keeps its value.
inline constexpr std::uintmax_t MAX_RUN_WRITTEN_BYTES = 512u * 1024 * 1024;

struct LoadBudget {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  std::uintmax_t written = 0;

  // Whether one more file of `size` bytes may be loaded; counts it when so.
  bool take(std::uintmax_t size);
  // Whether `value` may be written into the tree; counts its size when so.
  bool take_write(const Value& value);
};

// The bytes of the texts in `value` plus a fixed amount per node, counted no further than just
// past `limit`.
std::uintmax_t value_size(const Value& value, std::uintmax_t limit);

// The text stored (behind the marker's tag) when the budget refuses a file.
std::string load_budget_message();

}  // namespace kivo
