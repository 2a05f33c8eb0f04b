// Any byte string given to the canonical formatter ends in text, never in a crash or a hang; that
// text ends in exactly one line feed, parses to what the input parses to, and is its own
// canonical layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "kivo/document_equivalence.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto formatted = kivo::format_text(text);
  if (std::holds_alternative<kivo::FormatError>(formatted)) {
    if (!kivo::parse_with(text, true).refused) std::abort();
    return 0;
  }
  const std::string& out = std::get<std::string>(formatted);
  if (out.empty() || out.back() != '\n') std::abort();
  if (out.size() > 1 && out[out.size() - 2] == '\n') std::abort();
  if (!kivo::same_meaning(kivo::parse_for_comparison(text), kivo::parse_for_comparison(out))) {
    std::abort();
  }
  const auto again = kivo::format_text(out);
  if (!std::holds_alternative<std::string>(again) || std::get<std::string>(again) != out) {
    std::abort();
  }
  return 0;
}
