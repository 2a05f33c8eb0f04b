/*
 * Charges one resolution run for the files it loads and for the values written into its tree. take
 * counts files and bytes, and take_write counts a value's size, which value_size computes by
 * walking the value with an explicit stack.
 */
#include "engine/load_budget.hpp"

#include <vector>

namespace kivo {

bool LoadBudget::take(std::uintmax_t size) {
  // Writing the test as a subtraction avoids overflow in bytes + size, and bytes never passes the
  // cap, so the subtraction cannot wrap.
  if (files >= MAX_RUN_FILES || size > MAX_RUN_BYTES - bytes) return false;
  ++files;
  bytes += size;
  return true;
}

bool LoadBudget::take_write(const Value& value) {
  const std::uintmax_t left = MAX_RUN_WRITTEN_BYTES - written;
  const std::uintmax_t size = value_size(value, left);
  // value_size may stop just past `left`, so any result above it means refusal, and nothing is
  // counted.
  if (size > left) return false;
  written += size;
  return true;
}

std::uintmax_t value_size(const Value& value, std::uintmax_t limit) {
  // Per node: what a value and its map or list slot take besides their texts.
  constexpr std::uintmax_t kNodeBytes = 32;
  // Most values written are scalars: no stack for them.
  if (const std::string* text = value.if_string()) return kNodeBytes + text->size();
  if (!value.is_array() && !value.is_object() && !value.is_secret()) return kNodeBytes;
  std::uintmax_t size = 0;
  std::vector<const Value*> pending{&value};  // explicit stack: trees may be deep
  // The size is checked once per node, so the walk stops soon after passing the limit: with limit
  // 100, a list of ten ints stops after four nodes, at 128.
  while (!pending.empty() && size <= limit) {
    const Value* v = pending.back();
    pending.pop_back();
    size += kNodeBytes;
    if (const std::string* text = v->if_string()) {
      size += text->size();
    } else if (v->is_secret()) {
      size += v->as_secret().text.size();
    } else if (const Array* items = v->if_array()) {
      for (const Value& item : *items) pending.push_back(&item);
    } else if (const Object* members = v->if_object()) {
      for (const auto& [key, member] : *members) {
        size += key.size();
        pending.push_back(&member);
      }
    }
  }
  return size;
}

std::string load_budget_message() {
  return "too many files loaded in one resolution (max " + std::to_string(MAX_RUN_FILES) +
         " files, " + std::to_string(MAX_RUN_BYTES) + " bytes)";
}

}  // namespace kivo
