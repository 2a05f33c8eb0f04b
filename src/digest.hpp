// A keyed 128-bit digest of texts (SipHash-2-4 with 128-bit output), for tables that must hold
// a fixed-size key per entry however long the text, and whose entries outside input must not be
// able to make collide.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace kivo {

struct Digest128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const Digest128&) const = default;
};

// The digest of the concatenation of `parts` under `key`.
Digest128 siphash128(const std::array<std::uint8_t, 16>& key,
                     std::initializer_list<std::string_view> parts) noexcept;

// The same under a key drawn from the operating system once per process.
Digest128 keyed_digest(std::initializer_list<std::string_view> parts) noexcept;

}  // namespace kivo
