// Compiled constraint patterns of validating mode, kept while records come under one field list
// instead of being compiled again for every record.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/limits.hpp"

namespace re2 {
class RE2;
}

namespace kivo {

// Compiled patterns kept at once. Matching can grow a compiled pattern to the engine's memory
// budget (a few MiB), so a field list with more pattern fields has the rest compiled per record.
inline constexpr std::size_t MAX_KEPT_PATTERNS = 16;

class PatternCache {
 public:
  // Whether `pattern`, the pattern of field `field` of field list `list`, matches anywhere in
  // `text`; nullopt when it imposes no condition (too long, or it does not compile).
  std::optional<bool> search(std::size_t list, std::size_t field, const std::string& pattern,
                             std::string_view text);

 private:
  static constexpr std::size_t kNoList = static_cast<std::size_t>(-1);
  std::size_t list_ = kNoList;  // the field list whose patterns are kept
  // One per field of that list; null until compiled. Shared by copies of a reader (matching a
  // compiled pattern is safe from several threads).
  std::vector<std::shared_ptr<const re2::RE2>> compiled_;
  std::size_t kept_ = 0;
};

}  // namespace kivo
