// Bounds on one resolution run, shared by every nesting level. The load budget counts the files
// and bytes read (includes, packages and watched files), so that documents that include each
// other many times per level cannot make the work grow exponentially. The output budget counts
// the memory of every value the run builds besides the caller's own document: copies made by
// inheritance, references, includes and package data, placeholder texts, plug-in results and
// every marker's result, each charged at what the copy really takes, so that a short line cannot
// copy a large value many times over and take all memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo/value.hpp"

namespace kivo {

// Far above any real document; reached only by files that include each other over and over.
inline constexpr std::size_t MAX_RUN_FILES = 10000;
inline constexpr std::uintmax_t MAX_RUN_BYTES = 256u * 1024 * 1024;

// Memory that one run may build: far above what real documents compute, and low enough that the
// tree and its conversion to Python stay well inside an ordinary machine's memory.
inline constexpr std::uintmax_t MAX_RUN_OUTPUT_BYTES = 256u * 1024 * 1024;

struct LoadBudget {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;

  // Whether one more file of `size` bytes may be loaded; counts it when so.
  bool take(std::uintmax_t size);
};

struct OutputBudget {
  std::uintmax_t used = 0;

  std::uintmax_t left() const { return MAX_RUN_OUTPUT_BYTES - used; }
  // Whether `bytes` more may be built; counts them when so. A refusal counts nothing.
  bool take(std::uintmax_t bytes);

  // The memory a copy of `value` takes: its node, the heap blocks of its texts, lists and maps
  // (map entries with their hash slots). Counting stops once it passes `limit`.
  static std::uintmax_t value_bytes(const Value& value, std::uintmax_t limit);
  // The memory of the entries of `object` with everything below them (not the map itself).
  static std::uintmax_t members_bytes(const Object& object, std::uintmax_t limit);
  // The memory of one object holding the members of every source.
  static std::uintmax_t merged_object_bytes(const std::vector<const Object*>& sources,
                                            std::uintmax_t limit);
  // The memory of a text value holding `size` bytes.
  static std::uintmax_t text_value_bytes(std::size_t size);
  // The longest text value that still fits: builders of long texts stop there instead of
  // building what would be refused.
  std::size_t text_room() const;
};

// The text stored (behind the marker's tag) when the load budget refuses a file.
std::string load_budget_message();
// The message of a refused output, without a tag (include and watch put theirs in front).
std::string output_budget_message();
// The value a key holds when the output budget refuses its value.
Value output_budget_error();

}  // namespace kivo
