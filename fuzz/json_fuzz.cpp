// Any byte string given to the JSON reader ends in a tree or an error message, never in a crash
// or a hang. A tree that was read writes canonical JSON that reads back to an equal tree and
// writes the same bytes again; the KIVO serializer accepts it too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "kivo/kivo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = kivo::read_json(text);
  const auto* value = std::get_if<kivo::Value>(&read);
  if (!value) {
    if (std::get<kivo::JsonError>(read).message.empty()) std::abort();
    return 0;
  }
  (void)kivo::serialize(*value);
  // JSON input cannot produce NaN, so the tree equals itself and the round trip is exact.
  const std::string canonical = kivo::to_json(*value);
  auto again = kivo::read_json(canonical);
  const auto* back = std::get_if<kivo::Value>(&again);
  if (!back || !(*back == *value) || kivo::to_json(*back) != canonical) std::abort();
  return 0;
}
