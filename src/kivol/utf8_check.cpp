#include "kivol/utf8_check.hpp"

#include <cstdint>
#include <cstring>

namespace kivo {

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // PERF: ASCII runs are the common case; skip them eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, b + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t at = i;
    const unsigned char first = b[i];
    const auto fault = [&](std::optional<std::size_t> length) {
      return std::optional<Utf8Fault>(Utf8Fault{at, length});
    };
    const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (first >= 0xC2 && first <= 0xDF) {
      if (at + 1 >= n) return fault(std::nullopt);
      if (!cont(b[at + 1])) return fault(1);
      i = at + 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      if (at + 1 >= n) return fault(std::nullopt);
      const unsigned char second = b[at + 1];
      const bool ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) ||
                      (first == 0xED && second >= 0x80 && second <= 0x9F) ||
                      (first != 0xE0 && first != 0xED && cont(second));
      if (!ok) return fault(1);
      if (at + 2 >= n) return fault(std::nullopt);
      if (!cont(b[at + 2])) return fault(2);
      i = at + 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      if (at + 1 >= n) return fault(std::nullopt);
      const unsigned char second = b[at + 1];
      const bool ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) ||
                      (first == 0xF4 && second >= 0x80 && second <= 0x8F) ||
                      (first != 0xF0 && first != 0xF4 && cont(second));
      if (!ok) return fault(1);
      if (at + 2 >= n) return fault(std::nullopt);
      if (!cont(b[at + 2])) return fault(2);
      if (at + 3 >= n) return fault(std::nullopt);
      if (!cont(b[at + 3])) return fault(3);
      i = at + 4;
    } else {
      return fault(1);
    }
  }
  return std::nullopt;
}

std::string describe(const Utf8Fault& fault) {
  if (fault.length) {
    return "invalid utf-8 sequence of " + std::to_string(*fault.length) + " bytes from index " +
           std::to_string(fault.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

}  // namespace kivo
