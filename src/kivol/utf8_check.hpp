// UTF-8 validation that says where and how a byte sequence goes wrong.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

struct Utf8Fault {
  std::size_t valid_up_to = 0;        // offset of the first bad byte
  std::optional<std::size_t> length;  // bytes of the invalid sequence; none when cut short
};

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// "invalid utf-8 sequence of {k} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string describe(const Utf8Fault& fault);

}  // namespace kivo
