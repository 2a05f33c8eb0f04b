// The string table of an image: every distinct text stored once, referred to by index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/ordered_set.h>

#include "body_reader.hpp"
#include "decode_budget.hpp"
#include "kivo/value.hpp"

namespace kivo::binary {

// The compiler's table. Texts are views into the document being compiled, which outlives the
// table. Indexes are positions in first-seen order, so a document always gets the same table.
class StringTable {
 public:
  void intern(std::string_view text) { texts_.insert(text); }
  // Interns `text` and gives its index: one lookup where `intern` and `index` take two.
  std::uint32_t enter(std::string_view text) {
    const auto entered = texts_.insert(text).first;  // before begin(): an insert moves it
    return static_cast<std::uint32_t>(entered - texts_.begin());
  }
  // Index of a text that was interned before; the encoder writes only collected texts.
  std::uint32_t index(std::string_view text) const;

  std::size_t size() const noexcept { return texts_.size(); }
  // Count, then each text as length and bytes.
  void write(std::string& out) const;

 private:
  tsl::ordered_set<std::string_view, KeyHash, KeyEqual> texts_;
};

// The decoder's table: views into the decompressed body.
class StringTableReader {
 public:
  // Reads the table at the start of the body, checking each string (length, bytes, UTF-8) in turn.
  StringTableReader(BodyReader& in, DecodeBudget& budget);
  // The low 32 bits of `raw` are the index.
  std::string_view get(std::uint64_t raw) const;

 private:
  std::vector<std::string_view> texts_;
};

}  // namespace kivo::binary
