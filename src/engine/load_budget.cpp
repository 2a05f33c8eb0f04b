#include "engine/load_budget.hpp"

namespace kivo {

bool LoadBudget::take(std::uintmax_t size) {
  if (files >= MAX_RUN_FILES || size > MAX_RUN_BYTES - bytes) return false;
  ++files;
  bytes += size;
  return true;
}

std::string load_budget_message() {
  return "too many files loaded in one resolution (max " + std::to_string(MAX_RUN_FILES) +
         " files, " + std::to_string(MAX_RUN_BYTES) + " bytes)";
}

}  // namespace kivo
