#include "deflate.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <stdexcept>

#include <libdeflate.h>

namespace kivo::binary {
namespace {

// DEFLATE's densest code spends two bits (a one-bit length code for 258 bytes and a one-bit
// distance code) per 258 output bytes, so no stream expands more than 1032 times its length.
constexpr std::size_t MAX_DEFLATE_EXPANSION = 1032;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// One of each per thread (a compressor per level, made on first use): allocating a level-12
// compressor costs more than compressing a small document.
libdeflate_compressor* compressor(int level) {
  if (level < 0 || level > MAX_COMPRESSION_LEVEL) throw std::invalid_argument("compression level");
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>,
                          MAX_COMPRESSION_LEVEL + 1>
      by_level;
  auto& c = by_level[static_cast<std::size_t>(level)];
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  if (!c) throw std::bad_alloc();
  return c.get();
}

libdeflate_decompressor* decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d.get();
}

std::string size_mismatch(std::uint64_t declared, std::uint64_t got) {
  return "size mismatch: expected " + std::to_string(declared) + ", got " + std::to_string(got);
}

}  // namespace

void deflate_raw(std::string_view body, std::string& out, int level) {
  libdeflate_compressor* c = compressor(level);
  const std::size_t start = out.size();
  out.resize(start + libdeflate_deflate_compress_bound(c, body.size()));
  const std::size_t written = libdeflate_deflate_compress(c, body.data(), body.size(),
                                                          out.data() + start, out.size() - start);
  // The bound is exact for this compressor, so running out of room is a fault here.
  if (written == 0) throw std::logic_error("compressed body exceeds its bound");
  out.resize(start + written);
}

std::variant<InflatedBody, std::string> inflate_raw(std::string_view compressed,
                                                    std::uint32_t declared) {
  const std::size_t expansion =
      compressed.size() > std::numeric_limits<std::size_t>::max() / MAX_DEFLATE_EXPANSION
          ? std::numeric_limits<std::size_t>::max()
          : compressed.size() * MAX_DEFLATE_EXPANSION;
  // One byte past the declared size is enough to tell that the stream is longer.
  const std::size_t capacity = std::min<std::size_t>(std::size_t{declared} + 1, expansion);
  InflatedBody body;
  body.bytes = std::make_unique_for_overwrite<char[]>(capacity);
  const libdeflate_result r = libdeflate_deflate_decompress(
      decompressor(), compressed.data(), compressed.size(), body.bytes.get(), capacity, &body.size);
  switch (r) {
    case LIBDEFLATE_SUCCESS:
      if (body.size != declared) return size_mismatch(declared, body.size);
      return body;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      if (capacity > declared) return size_mismatch(declared, capacity);
      return std::string("decompression failed: output exceeds the largest possible expansion");
    default:
      return std::string("decompression failed: invalid or corrupt DEFLATE stream");
  }
}

}  // namespace kivo::binary
