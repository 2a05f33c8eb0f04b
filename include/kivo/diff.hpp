// Top-level structural comparison of two documents.
#pragma once

#include <string>
#include <vector>

#include "kivo/value.hpp"

namespace kivo {

struct DiffChange {
  Value from;
  Value to;
};

struct DiffResult {
  Object added;
  Object removed;
  Map<DiffChange> changed;
  std::vector<std::string> unchanged;  // sorted byte-wise
};

bool deep_equal(const Value& x, const Value& y);
DiffResult diff(const Object& a, const Object& b);
Value diff_to_value(const DiffResult& result);

}  // namespace kivo
