// The checks of declared constraints (required, type, enum, min and max, pattern) against one
// value, shared by the engine's validation and KIVOL's validating mode. The two differ only in
// how a message is written and in two rules, which `ConstraintStyle` names; the checks and their
// order are the same.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/document.hpp"
#include "kivo/parser.hpp"

namespace re2 {
class RE2;
}

namespace kivo {

struct ConstraintStyle {
  std::string_view prefix;         // before the quoted name, e.g. "CONSTRAINT_ERR: "
  char quote = '`';                // around the name and the declared type
  bool null_ends_checks = false;   // a Null that passes `required` passes every other check
  bool nan_breaks_bounds = false;  // a NaN measure or bound fails min and max (else it passes)
  std::string (*number_text)(double) = nullptr;  // floats in enum texts and range messages
};

// Compiled patterns kept at once. Matching can grow a compiled pattern to the engine's memory
// budget (a few MiB), so patterns beyond this many are compiled at each use.
inline constexpr std::size_t MAX_KEPT_PATTERNS = 16;

// Compiled constraint patterns in numbered slots (a slot always holds the same pattern), each
// compiled once while the slots are kept. Copies share the compiled patterns (matching a compiled
// pattern is safe from several threads).
class CompiledPatterns {
 public:
  // Whether `pattern`, the pattern of `slot`, matches anywhere in `text`; nullopt when it imposes
  // no condition (longer than MAX_PATTERN_BYTES, or it does not compile).
  std::optional<bool> search(std::size_t slot, const std::string& pattern, std::string_view text);
  // Forgets every slot.
  void clear();

 private:
  std::vector<std::shared_ptr<const re2::RE2>> compiled_;  // null until compiled
  std::size_t kept_ = 0;
};

// The first broken constraint of `name` (its value `value`, null when the key is absent) as a
// message; nothing when all hold. The pattern, if any, is searched through `slot` of `patterns`.
std::optional<std::string> first_violation(const Constraints& constraints, std::string_view name,
                                           const ScalarView* value, const ConstraintStyle& style,
                                           CompiledPatterns& patterns, std::size_t slot);

}  // namespace kivo
