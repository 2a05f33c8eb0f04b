// Raw DEFLATE (no zlib or gzip wrapper) for image bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace kivo::binary {

// Densest setting of the compressor; images trade compile time for size.
inline constexpr int DEFLATE_LEVEL = 12;

// Appends the compressed form of `body` to `out`.
void deflate_raw(std::string_view body, std::string& out);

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
