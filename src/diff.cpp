// Top-level structural comparison: keys are compared one level deep, values deeply.

#include "kivo/diff.hpp"

#include <algorithm>

namespace kivo {

bool deep_equal(const Value& x, const Value& y) {
  return x == y;
}

// Each key of a goes to removed, changed or unchanged, depending on whether b has it and whether
// the values are equal. A second pass over b adds the keys a lacks, so each key lands in exactly
// one of the four groups.
DiffResult diff(const Object& a, const Object& b) {
  DiffResult result;
  for (const auto& [key, value] : a) {
    const auto it = b.find(key);
    if (it == b.end()) {
      result.removed.insert_or_assign(key, value);
    } else if (deep_equal(value, it->second)) {
      result.unchanged.push_back(key);
    } else {
      result.changed.insert_or_assign(key, DiffChange{value, it->second});
    }
  }
  for (const auto& [key, value] : b) {
    if (!a.contains(key)) result.added.insert_or_assign(key, value);
  }
  // Only unchanged is a list; sorting it makes its order independent of the order in which a is
  // iterated.
  std::sort(result.unchanged.begin(), result.unchanged.end());
  return result;
}

// Each change becomes an object holding from and to. Added and removed are copied in whole as
// values.
Value diff_to_value(const DiffResult& result) {
  Object changed;
  changed.reserve(result.changed.size());
  for (const auto& [key, change] : result.changed) {
    Object pair;
    pair.insert_or_assign("from", change.from);
    pair.insert_or_assign("to", change.to);
    changed.insert_or_assign(key, Value(std::move(pair)));
  }
  Array unchanged(result.unchanged.begin(), result.unchanged.end());
  Object out;
  out.insert_or_assign("added", Value(result.added));
  out.insert_or_assign("removed", Value(result.removed));
  out.insert_or_assign("changed", Value(std::move(changed)));
  out.insert_or_assign("unchanged", Value(std::move(unchanged)));
  return Value(std::move(out));
}

}  // namespace kivo
