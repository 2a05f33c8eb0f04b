// Bounds-checked reading of a decompressed image body. Every read either consumes bytes that are
// there or throws `DecodeError` with the text the caller names; nothing reads past the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::binary {

// Thrown by the readers of the body and caught once by `decode_image`, which turns it into the
// error of the whole decode: the first problem met ends the decode.
struct DecodeError {
  std::string message;
};

[[noreturn]] void fail(std::string message);

// Elements reserved for a count read from the body before any element is read; larger containers
// grow as their elements arrive, each of which is charged to the decode budget.
inline constexpr std::size_t MAX_UPFRONT_RESERVE = 4096;

class BodyReader {
 public:
  explicit BodyReader(std::string_view body) noexcept : body_(body) {}

  std::size_t remaining() const noexcept { return body_.size() - pos_; }

  // What to reserve for `count` elements of at least `min_bytes` each: never more than the rest
  // of the body could hold beside `promised` bytes already reserved for by open containers, nor
  // more than MAX_UPFRONT_RESERVE.
  std::size_t reserve_hint(std::uint64_t count, std::size_t min_bytes,
                           std::uint64_t promised = 0) const noexcept {
    const std::uint64_t fits =
        (remaining() - std::min<std::uint64_t>(promised, remaining())) / min_bytes;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>({count, fits, std::uint64_t{MAX_UPFRONT_RESERVE}}));
  }

  std::uint8_t byte(std::string_view missing) {
    if (pos_ >= body_.size()) fail(std::string(missing));
    return static_cast<std::uint8_t>(body_[pos_++]);
  }

  std::string_view bytes(std::size_t count, std::string_view missing) {
    if (count > remaining()) fail(std::string(missing));
    std::string_view out = body_.substr(pos_, count);
    pos_ += count;
    return out;
  }

  // A little-endian binary64 bit pattern, kept exactly (negative zero, NaN payloads).
  double float64(std::string_view missing);

  // One unsigned LEB128 varint of at most ten bytes.
  std::uint64_t varint();

 private:
  std::string_view body_;
  std::size_t pos_ = 0;
};

}  // namespace kivo::binary
