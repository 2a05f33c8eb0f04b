#include "engine/budgets.hpp"

#include <utility>
#include <vector>

namespace kivo {

namespace {

// Texts up to the string's inline capacity take no heap block.
const std::size_t kInlineText = std::string().capacity();
// A map entry's hash slot: the ordered map keeps a bucket array of at least 1.25 slots per entry
// (load factor 0.8), rounded up to a power of two, 8 bytes each.
constexpr std::uintmax_t kHashSlotBytes = 16;
constexpr std::uintmax_t kEntryBytes = sizeof(std::pair<std::string, Value>) + kHashSlotBytes;

std::uintmax_t text_heap(std::size_t size) {
  return size > kInlineText ? size + 1 : 0;
}

}  // namespace

bool LoadBudget::take(std::uintmax_t size) {
  if (files >= MAX_RUN_FILES || size > MAX_RUN_BYTES - bytes) return false;
  ++files;
  bytes += size;
  return true;
}

bool OutputBudget::take(std::uintmax_t bytes) {
  if (bytes > left()) return false;
  used += bytes;
  return true;
}

std::uintmax_t OutputBudget::text_value_bytes(std::size_t size) {
  return sizeof(Value) + text_heap(size);
}

std::size_t OutputBudget::text_room() const {
  const std::uintmax_t room = left();
  if (room < sizeof(Value)) return 0;
  if (room - sizeof(Value) <= kInlineText) return kInlineText;
  return static_cast<std::size_t>(room - sizeof(Value) - 1);
}

namespace {

bool has_heap(const Value& v) {
  return v.is_string() || v.is_secret() || v.is_array() || v.is_object();
}

// Adds the heap blocks below the nodes of `pending` to `size`, stopping once it passes `limit`.
std::uintmax_t add_heap(std::vector<const Value*>& pending, std::uintmax_t size,
                        std::uintmax_t limit) {
  while (!pending.empty() && size <= limit) {
    const Value* v = pending.back();
    pending.pop_back();
    if (const std::string* text = v->if_string()) {
      size += text_heap(text->size());
    } else if (v->is_secret()) {
      size += text_heap(v->as_secret().text.size());
    } else if (const Array* items = v->if_array()) {
      size += items->size() * sizeof(Value);
      if (size > limit) break;
      for (const Value& item : *items) {
        if (has_heap(item)) pending.push_back(&item);
      }
    } else if (const Object* members = v->if_object()) {
      size += sizeof(Object) + members->size() * kEntryBytes;
      if (size > limit) break;
      for (const auto& [key, member] : *members) {
        size += text_heap(key.size());
        if (has_heap(member)) pending.push_back(&member);
      }
    }
  }
  return size;
}

}  // namespace

std::uintmax_t OutputBudget::value_bytes(const Value& value, std::uintmax_t limit) {
  // Most values are scalars: no stack for them.
  if (const std::string* text = value.if_string()) return text_value_bytes(text->size());
  if (!has_heap(value)) return sizeof(Value);
  // Nodes below are counted inside their list or map entry; only the top one adds its own.
  std::vector<const Value*> pending{&value};  // explicit stack: trees may be deep
  return add_heap(pending, sizeof(Value), limit);
}

std::uintmax_t OutputBudget::members_bytes(const Object& object, std::uintmax_t limit) {
  std::uintmax_t size = object.size() * kEntryBytes;
  if (size > limit) return size;
  std::vector<const Value*> pending;
  for (const auto& [key, member] : object) {
    size += text_heap(key.size());
    if (has_heap(member)) pending.push_back(&member);
  }
  return add_heap(pending, size, limit);
}

std::uintmax_t OutputBudget::merged_object_bytes(const std::vector<const Object*>& sources,
                                                 std::uintmax_t limit) {
  std::uintmax_t size = sizeof(Value) + sizeof(Object);
  for (const Object* source : sources) {
    if (size > limit) break;
    size += members_bytes(*source, limit - size);
  }
  return size;
}

std::string load_budget_message() {
  return "too many files loaded in one resolution (max " + std::to_string(MAX_RUN_FILES) +
         " files, " + std::to_string(MAX_RUN_BYTES) + " bytes)";
}

std::string output_budget_message() {
  return "resolution produced more than " + std::to_string(MAX_RUN_OUTPUT_BYTES) + " bytes";
}

Value output_budget_error() {
  return Value("BUDGET_ERR: " + output_budget_message());
}

}  // namespace kivo
