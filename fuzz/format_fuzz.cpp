// Any byte string given to the canonical formatter ends in text, never in a crash or a hang, and
// that text ends in exactly one line feed. Formatting is not idempotent in general (a list item
// written after the child keys of its level is dropped on the next pass), so that is not checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out =
      kivo::format_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (out.empty() || out.back() != '\n') std::abort();
  if (out.size() > 1 && out[out.size() - 2] == '\n') std::abort();
  return 0;
}
