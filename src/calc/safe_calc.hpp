// A calculator for arithmetic text: numbers, + - * / %, parentheses. No names, no functions; every
// failure is a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo {

// Deepest parenthesis nesting that is evaluated; keeps the descent off the end of the stack.
inline constexpr std::size_t MAX_CALC_NESTING = 256;

struct Token {
  enum class Kind : std::uint8_t { Number, Op, LParen, RParen };
  Kind kind;
  double number = 0;  // Number
  char op = 0;        // Op
};

using CalcResult = std::variant<double, std::string>;  // number or message

// Evaluates `text`; blank text gives 0.
CalcResult safe_calc(std::string_view text);

}  // namespace kivo
