// Bounds-checked reading of the WebAssembly binary encoding: bytes, LEB128 integers, floats,
// names. Every failure throws `CompileError`; nothing reads past the end of the input.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kivo/utf8.hpp"

namespace kivo::wasm {

// Decoding, validation and compilation report failures with this type, and `compile_module` turns
// it into an error message.
struct CompileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& what) {
  throw CompileError(what);
}

class Reader {
 public:
  // `base` lets `offset()` report positions within the whole module when this reader covers only a
  // slice of it.
  Reader(const std::uint8_t* begin, const std::uint8_t* end, std::size_t base = 0)
      : begin_(begin), p_(begin), end_(end), base_(base) {}

  bool at_end() const { return p_ >= end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t offset() const { return base_ + static_cast<std::size_t>(p_ - begin_); }
  const std::uint8_t* pos() const { return p_; }

  std::uint8_t byte() {
    if (p_ >= end_) fail("unexpected end");
    return *p_++;
  }

  std::uint8_t peek() const {
    if (p_ >= end_) fail("unexpected end");
    return *p_;
  }

  // Comparing `n` with `remaining()`, rather than forming `p_ + n`, keeps the check from building
  // a pointer past the end.
  const std::uint8_t* take(std::size_t n) {
    if (n > remaining()) fail("unexpected end");
    const std::uint8_t* at = p_;
    p_ += n;
    return at;
  }

  std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_leb(32)); }
  std::uint64_t u64() { return unsigned_leb(64); }
  std::int32_t s32() { return static_cast<std::int32_t>(signed_leb(32)); }
  std::int64_t s64() { return signed_leb(64); }
  // The 33-bit signed block type index.
  std::int64_t s33() { return signed_leb(33); }

  std::uint32_t f32_bits() {
    std::uint32_t v;
    // The raw bits are copied unchanged with `memcpy`, which also avoids an unaligned load from
    // the byte stream.
    std::memcpy(&v, take(4), 4);
    return v;
  }
  std::uint64_t f64_bits() {
    std::uint64_t v;
    std::memcpy(&v, take(8), 8);
    return v;
  }

  std::string_view name();

 private:
  std::uint64_t unsigned_leb(unsigned bits) {
    std::uint64_t result = 0;
    unsigned shift = 0;
    // The byte count is the ceiling of bits/7. For example, 32 bits allow 5 bytes, and the fifth
    // carries only the top 4 bits.
    const unsigned max_bytes = (bits + 6) / 7;
    for (unsigned i = 0;; ++i) {
      if (p_ >= end_) fail("unexpected end");
      std::uint8_t b = *p_++;
      if (i == max_bytes - 1) {
        // The final byte may not carry bits beyond the integer's width.
        unsigned used = bits - shift;
        if (b & 0x80) fail("integer representation too long");
        // Example for 32 bits: on the fifth byte `used` is 32 - 28 = 4, so b >> 4 must be 0. For
        // 64 bits the tenth byte may only be 0 or 1.
        if (used < 7 && (b >> used) != 0) fail("integer too large");
        return result | (static_cast<std::uint64_t>(b) << shift);
      }
      result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) return result;
    }
  }

  std::int64_t signed_leb(unsigned bits) {
    std::uint64_t result = 0;
    unsigned shift = 0;
    const unsigned max_bytes = (bits + 6) / 7;
    for (unsigned i = 0;; ++i) {
      if (p_ >= end_) fail("unexpected end");
      std::uint8_t b = *p_++;
      if (i == max_bytes - 1) {
        if (b & 0x80) fail("integer representation too long");
        unsigned used = bits - shift;  // value bits left, the last one being the sign
        if (used < 7) {
          // Unused bits must all equal the sign bit.
          std::uint8_t rest = static_cast<std::uint8_t>(b >> (used - 1)) & 0x7F;
          std::uint8_t all = static_cast<std::uint8_t>(0x7F >> (used - 1));
          if (rest != 0 && rest != all) fail("integer too large");
        }
        result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        shift += 7;
        // This sign-extends from the sign bit of the final byte. The `shift < 64` guard avoids an
        // undefined full-width shift; at 64 bits nothing is left to fill.
        if (shift < 64 && (b & 0x40)) result |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(result);
      }
      result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) {
        // A value that ends early is sign-extended the same way. For example, the single byte 0x7F
        // gives -1.
        if (shift < 64 && (b & 0x40)) result |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(result);
      }
    }
  }

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::size_t base_;
};

using ::kivo::is_valid_utf8;

}  // namespace kivo::wasm
