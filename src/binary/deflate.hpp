// Raw DEFLATE (no zlib or gzip wrapper) for image bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "kivo/binary.hpp"

namespace kivo::binary {

// Appends the compressed form of `body` to `out`, at `level` (0 to MAX_COMPRESSION_LEVEL).
void deflate_raw(std::string_view body, std::string& out, int level = MAX_COMPRESSION_LEVEL);

struct InflatedBody {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::string_view view() const noexcept { return {bytes.get(), size}; }
};

// Inflates `compressed`, which must yield exactly `declared` bytes. Never holds more than
// `declared` + 1 bytes, nor more than `compressed` could expand to, and stops as soon as the
// output passes `declared`. Errors: "decompression failed: {}" and
// "size mismatch: expected {}, got {}".
std::variant<InflatedBody, std::string> inflate_raw(std::string_view compressed,
                                                    std::uint32_t declared);

}  // namespace kivo::binary
