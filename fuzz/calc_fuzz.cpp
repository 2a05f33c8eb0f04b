// Any text given to the calculator gives a number or one of its messages, without crashing or
// running off the stack. Differential check: an expression of the calculator's own characters that
// evaluates keeps its value when it is wrapped in one more pair of parentheses.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "calc/safe_calc.hpp"

namespace {

constexpr std::string_view kMessagePrefix = "KIVO :calc \xE2\x80\x94 ";

bool same_number(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kivo::CalcResult result = kivo::safe_calc(text);
  if (const auto* message = std::get_if<std::string>(&result)) {
    if (!message->starts_with(kMessagePrefix)) std::abort();
    return 0;
  }
  // Only texts made of the calculator's own characters: white space other than blanks and tabs
  // counts only at the ends, where it is trimmed. Blank text is 0, while "()" lacks an operand.
  if (text.find_first_not_of(" \t0123456789.+-*/%()") != std::string_view::npos ||
      text.find_first_not_of(" \t") == std::string_view::npos) {
    return 0;
  }
  std::size_t opened = 0;
  for (char c : text) opened += c == '(';
  if (opened + 1 >= kivo::MAX_CALC_NESTING) return 0;
  const kivo::CalcResult wrapped = kivo::safe_calc("(" + std::string(text) + ")");
  const auto* number = std::get_if<double>(&wrapped);
  if (number == nullptr || !same_number(*number, std::get<double>(result))) std::abort();
  return 0;
}
