// Compiled constraint patterns of validating mode, kept while records come under one field list
// instead of being compiled again for every record.
#pragma once

#include <cstddef>

#include "kivo/detail/constraint_check.hpp"

namespace kivo {

class PatternCache {
 public:
  // The patterns of field list `list`, one slot per field; those of the list before are dropped.
  CompiledPatterns& of_list(std::size_t list) {
    if (list != list_) {
      list_ = list;
      compiled_.clear();
    }
    return compiled_;
  }

 private:
  static constexpr std::size_t kNoList = static_cast<std::size_t>(-1);
  std::size_t list_ = kNoList;  // the field list whose patterns are kept
  CompiledPatterns compiled_;
};

}  // namespace kivo
