// The allocating forms of the parser's key-line splitter and comment cutter (the parser itself
// uses the view forms in kivo/detail/parser_internals.hpp), for checks and tests of the parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/document.hpp"

namespace kivo {

// One trimmed key line split into its pieces; `key` and `type_hint` view the line given to
// `parse_line`, so they live as long as it does.
struct KeyLine {
  std::string_view key;
  std::optional<std::string_view> type_hint;
  std::optional<Constraints> constraints;
  std::vector<std::string> markers;
  std::vector<std::string> args;
  std::string value;
};

std::optional<KeyLine> parse_line(std::string_view line);
std::string strip_comment(std::string_view text);

}  // namespace kivo
