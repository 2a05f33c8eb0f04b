// The memory a decode may spend on what it builds from a body. A small body can name one long
// text many times over, and a run of one-byte values or empty strings inflates to millions of
// nodes; everything built is charged here so that no image can exhaust memory.
#pragma once

#include <cstdint>
#include <string>

#include "body_reader.hpp"

namespace kivo::binary {

// Far above what any document the parser accepts (16 MiB of text) decodes to.
inline constexpr std::uint64_t MAX_DECODED_BYTES = 512u * 1024 * 1024;
// Charged per decoded value, metadata entry or string-table entry: about what one node costs.
inline constexpr std::uint64_t NODE_COST = 64;

class DecodeBudget {
 public:
  void charge(std::uint64_t bytes) {
    spent_ += bytes;
    if (spent_ > MAX_DECODED_BYTES) {
      fail("decoded document exceeds " + std::to_string(MAX_DECODED_BYTES) + " bytes");
    }
  }

 private:
  std::uint64_t spent_ = 0;
};

}  // namespace kivo::binary
