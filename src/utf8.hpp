// UTF-8 validation shared by every unit that takes bytes from outside: well-formed means no
// overlong forms, no surrogates and nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

struct Utf8Fault {
  std::size_t valid_up_to = 0;        // offset of the first byte of the bad sequence
  std::optional<std::size_t> length;  // bytes of the sequence examined before it failed (1 to 3);
                                      // none when the text ends inside the sequence
};

// Length of the well-formed sequence that starts at `i` (1 to 4), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) noexcept;

// Nothing when `text` is well-formed; otherwise where and how the first bad sequence fails.
std::optional<Utf8Fault> find_utf8_fault(std::string_view text) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
  return !find_utf8_fault(text);
}

// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace kivo
