// The string table of an image: every distinct text stored once, referred to by index.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/ordered_set.h>

#include "body_reader.hpp"
#include "decode_budget.hpp"
#include "kivo/detail/short_bytes.hpp"
#include "kivo/value.hpp"

namespace kivo::binary {

// Whether `a` comes before `b` in byte order. PERF: keys side by side mostly differ in their
// first byte, which is compared without a call.
inline bool text_before(std::string_view a, std::string_view b) noexcept {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

// A distinct text's number in a `TextIds`.
enum class TextId : std::uint32_t {};

// Distinct texts numbered in the order they are first met: a text that comes again costs one hash
// lookup, and is then known by its number. Texts are views; what they view outlives the ids.
class TextIds {
 public:
  // The id of `text`, which stays valid as long as the ids: one lookup.
  TextId id(std::string_view text) {
    if (texts_.size() >= kMaxTexts) throw std::length_error("too many distinct texts");
    return number(texts_.insert(text).first);
  }
  // The id of `text`; a new text is held as `keep(text)` gives it (a view that stays valid).
  template <class Keep>
  TextId id(std::string_view text, Keep&& keep) {
    const auto found = texts_.find(text);
    return found != texts_.end() ? number(found) : id(keep(text));
  }

  // Forgets every text, keeping the room of a table not much larger than `texts` need.
  void clear(std::size_t texts);

  std::string_view text(TextId id) const {
    return texts_.values_container()[static_cast<std::uint32_t>(id)];
  }
  std::size_t size() const noexcept { return texts_.size(); }
  // Bytes held, texts aside.
  std::size_t memory_bytes() const noexcept {
    return texts_.values_container().capacity() * sizeof(std::string_view) +
           texts_.bucket_count() * 2 * sizeof(std::uint32_t);
  }

 private:
  static constexpr std::size_t kMaxTexts = static_cast<std::uint32_t>(-1) - 1;
  template <class Iterator>
  TextId number(Iterator it) const {
    return TextId{static_cast<std::uint32_t>(it - texts_.begin())};
  }
  struct SameText {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
      return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
    }
  };
  // The hash is keyed per process, so the texts of a document cannot be chosen to collide.
  tsl::ordered_set<std::string_view, KeyHash, SameText, std::allocator<std::string_view>,
                   std::vector<std::string_view>>
      texts_;
};

// The compiler's table: the texts an image refers to, indexed in the order the encoder enters
// them, which is the table's order in the body. A text is entered by its id in `ids` or by its
// characters, which gives it an id first.
class StringTable {
 public:
  explicit StringTable(TextIds& ids) : ids_(ids) {}

  std::uint32_t enter(TextId id) {
    const auto n = static_cast<std::uint32_t>(id);
    if (n < index_of_.size() && index_of_[n] != kAbsent) [[likely]] {
      return index_of_[n];
    }
    return add(id);
  }
  std::uint32_t enter(std::string_view text) { return enter(ids_.id(text)); }
  // Index of a text that was entered before; the encoder writes only collected texts.
  std::uint32_t index(TextId id) const;
  std::uint32_t index(std::string_view text) { return index(ids_.id(text)); }

  std::size_t size() const noexcept { return order_.size(); }
  std::size_t memory_bytes() const noexcept {
    return index_of_.capacity() * sizeof(std::uint32_t) + order_.capacity() * sizeof(TextId);
  }
  // Empties the table, keeping its room.
  void clear() noexcept {
    index_of_.clear();
    order_.clear();
  }
  // Count, then each text as length and bytes.
  void write(std::string& out) const;

 private:
  static constexpr std::uint32_t kAbsent = static_cast<std::uint32_t>(-1);

  // Enters a text not entered yet.
  std::uint32_t add(TextId id);

  TextIds& ids_;
  std::vector<std::uint32_t> index_of_;  // by id; kAbsent for a text not entered
  std::vector<TextId> order_;            // ids by index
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
