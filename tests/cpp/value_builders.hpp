// Small builders for value trees in tests.
#pragma once

#include <initializer_list>
#include <utility>

#include "kivo/value.hpp"

namespace kivo::test_support {

// An object with the given entries, inserted in order.
inline Value obj(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object o;
  for (const auto& [k, v] : entries) o.insert_or_assign(k, v);
  return Value(std::move(o));
}

}  // namespace kivo::test_support
