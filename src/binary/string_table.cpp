#include "string_table.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "kivo/utf8.hpp"
#include "varint.hpp"

namespace kivo::binary {

std::uint32_t StringTable::index(std::string_view text) const {
  auto it = texts_.find(text);
  // The collection walk enters every text the encoder writes; a miss is a fault of this unit.
  if (it == texts_.end()) throw std::logic_error("text missing from the string table");
  return static_cast<std::uint32_t>(it - texts_.begin());
}

void StringTable::write(std::string& out) const {
  append_varint(out, texts_.size());
  for (std::string_view text : texts_) {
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
