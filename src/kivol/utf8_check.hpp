// The text of a UTF-8 fault in a KIVOL file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/utf8.hpp"

namespace kivo {

// "invalid utf-8 sequence of {k} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string describe(const Utf8Fault& fault);

}  // namespace kivo
