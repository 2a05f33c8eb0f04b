// Values of inline parts: the reading of a part by its field's declared type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kivo/kivol/model.hpp"
#include "kivo/parser.hpp"
#include "kivo/value.hpp"

namespace kivo {

// A plain, non-empty part read by its field's type (Untyped reads like `cast_inline`) into `out`;
// false when an int, bool or float part is refused. A String result views `text`.
bool convert_plain(std::string_view text, InlineType type, ScalarView& out);

// Quoted text keeps its quotes as a String; anything else goes to `cast`. The view form refers
// into `text`.
inline ScalarView cast_inline_view(std::string_view text) {
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    return ScalarView::of_text(text);
  }
  return cast_view(text);
}
Value cast_inline(std::string_view text);

}  // namespace kivo
