#include "string_table.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

#include "kivo/utf8.hpp"
#include "varint.hpp"

namespace kivo::binary {

void TextIds::clear(std::size_t texts) {
  // A table that a larger document left would be cleared at a cost out of proportion.
  if (texts_.bucket_count() > 8 * std::max<std::size_t>(texts, 32)) {
    texts_ = {};
  } else {
    texts_.clear();
  }
  // Only ever grown here: a reserve below the room already there would rebuild the table smaller.
  if (static_cast<float>(texts) >
      texts_.max_load_factor() * static_cast<float>(texts_.bucket_count())) {
    texts_.reserve(texts);
  }
}

std::uint32_t StringTable::add(TextId id) {
  const auto n = static_cast<std::uint32_t>(id);
  if (n >= index_of_.size()) index_of_.resize(ids_.size(), kAbsent);
  const auto index = static_cast<std::uint32_t>(order_.size());
  index_of_[n] = index;
  order_.push_back(id);
  return index;
}

std::uint32_t StringTable::index(TextId id) const {
  const auto n = static_cast<std::uint32_t>(id);
  // The collection walk enters every text the encoder writes; a miss is a fault of this unit.
  if (n >= index_of_.size() || index_of_[n] == kAbsent) {
    throw std::logic_error("text missing from the string table");
  }
  return index_of_[n];
}

void StringTable::write(std::string& out) const {
  append_varint(out, order_.size());
  for (const TextId id : order_) {
    const std::string_view text = ids_.text(id);
    append_varint(out, text.size());
    out.append(text);
  }
}

StringTableReader::StringTableReader(BodyReader& in, DecodeBudget& budget) {
  const std::uint64_t count = in.varint();
  budget.reserve(texts_, in.reserve_hint(count, 1));  // each entry has at least its length byte
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t length = in.varint();
    if (length > in.remaining()) fail("unexpected end of data in string table");
    const std::string_view text = in.bytes(static_cast<std::size_t>(length), {});
    if (auto fault = find_utf8_fault(text)) {
      // A sequence cut short by the end of the string counts the bytes that were there.
      const std::size_t examined = fault->length.value_or(text.size() - fault->valid_up_to);
      fail("invalid UTF-8 in string table: invalid sequence of " + std::to_string(examined) +
           " byte(s) at byte " + std::to_string(fault->valid_up_to) + " of string " +
           std::to_string(i));
    }
    budget.make_room(texts_);
    texts_.push_back(text);
  }
}

std::string_view StringTableReader::get(std::uint64_t raw) const {
  const auto index = static_cast<std::uint32_t>(raw);
  if (index >= texts_.size()) {
    fail("string index " + std::to_string(index) + " out of bounds (size " +
         std::to_string(texts_.size()) + ")");
  }
  return texts_[index];
}

}  // namespace kivo::binary
