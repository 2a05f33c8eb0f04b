// The memory a decode may spend on what it builds from a body. A small body can name one long
// text many times over, and a run of one-byte values or empty strings inflates to millions of
// nodes; everything built is charged here at what it occupies, so that no image can exhaust
// memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "body_reader.hpp"
#include "kivo/value.hpp"

namespace kivo::binary {

// Far above what any document the parser accepts (16 MiB of text) decodes to.
inline constexpr std::uint64_t MAX_DECODED_BYTES = 512u * 1024 * 1024;

// What the allocator adds to each block it hands out (size header and rounding), charged with
// every heap-held text and object.
inline constexpr std::uint64_t ALLOCATION_OVERHEAD = 16;
// One hash bucket of an object's index: a 32-bit entry position and 32 bits of the key's hash.
inline constexpr std::uint64_t OBJECT_BUCKET_BYTES = 8;

inline std::string decoded_too_large() {
  return "decoded document exceeds " + std::to_string(MAX_DECODED_BYTES) + " bytes";
}

class DecodeBudget {
 public:
  // Texts copied into the tree are also counted against `max_text_bytes`; passing it ends the
  // decode with `text_message`.
  DecodeBudget(std::uint64_t max_text_bytes, std::string text_message)
      : max_text_bytes_(max_text_bytes), text_message_(std::move(text_message)) {}

  void charge(std::uint64_t bytes) {
    spent_ += bytes;
    if (spent_ > MAX_DECODED_BYTES) fail(decoded_too_large());
  }

  // A text copied out of the string table: its bytes, and its heap block when it is too long to
  // be kept inside the string object.
  void charge_text(std::string_view text) {
    text_spent_ += text.size();
    if (text_spent_ > max_text_bytes_) fail(text_message_);
    static const std::size_t inline_capacity = std::string().capacity();
    if (text.size() > inline_capacity) charge(text.size() + 1 + ALLOCATION_OVERHEAD);
  }

  // Room for `wanted` elements, charged before it is allocated.
  template <class T>
  void reserve(std::vector<T>& v, std::size_t wanted) {
    if (wanted <= v.capacity()) return;
    charge((wanted - v.capacity()) * sizeof(T));
    v.reserve(wanted);
  }

  // Room for one more element, growing by doubling as the vector would by itself.
  template <class T>
  void make_room(std::vector<T>& v) {
    if (v.size() == v.capacity()) reserve(v, std::max<std::size_t>(4, 2 * v.capacity()));
  }

  // The same for a map: its entries, charged before they are allocated, then its hash buckets.
  template <class M>
  void reserve_map(M& map, std::size_t wanted) {
    const std::size_t have = map.values_container().capacity();
    if (wanted <= have) return;
    charge((wanted - have) * sizeof(typename M::value_type));
    const std::size_t buckets = map.bucket_count();
    map.reserve(wanted);
    if (map.bucket_count() > buckets) charge((map.bucket_count() - buckets) * OBJECT_BUCKET_BYTES);
  }

  template <class M>
  void make_room_map(M& map) {
    const std::size_t have = map.values_container().capacity();
    if (map.size() == have) reserve_map(map, std::max<std::size_t>(4, 2 * have));
  }

 private:
  std::uint64_t spent_ = 0;
  std::uint64_t text_spent_ = 0;
  std::uint64_t max_text_bytes_;
  std::string text_message_;
};

}  // namespace kivo::binary
