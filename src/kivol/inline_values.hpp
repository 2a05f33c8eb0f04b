// Values of inline parts: the reading of a part by its field's declared type.
#pragma once

#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/detail/parser_internals.hpp"
#include "kivo/kivol/model.hpp"
#include "kivo/parser.hpp"
#include "kivo/value.hpp"

namespace kivo {

// Quoted text keeps its quotes as a String; anything else goes to `cast`. The view form refers
// into `text`.
inline ScalarView cast_inline_view(std::string_view text) {
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    return ScalarView::of_text(text);
  }
  return cast_view(text);
}
Value cast_inline(std::string_view text);

// A plain, non-empty part read by its field's type (Untyped reads like `cast_inline`) into `out`;
// false when an int, bool or float part is refused. A String result views `text`.
inline bool convert_plain(std::string_view text, InlineType type, ScalarView& out) {
  switch (type) {
    case InlineType::Int: {
      std::int64_t n = 0;
      if (!parser_detail::read_int(text, &n)) return false;
      out = ScalarView::of_int(n);
      return true;
    }
    case InlineType::Bool:
      if (text != "true" && text != "false") return false;
      out = ScalarView::of_bool(text == "true");
      return true;
    case InlineType::Float: {
      // Infinities, NaN and literals that overflow are refused; tiny ones read as zero.
      double x = 0;
      if (!parser_detail::read_float(text, &x) || !std::isfinite(x)) return false;
      out = ScalarView::of_float(x);
      return true;
    }
    case InlineType::String:
      out = ScalarView::of_text(text);
      return true;
    case InlineType::Untyped:
      break;
  }
  // PERF: built in place. Copying a view just returned through memory would read it back before
  // its stores have landed, which stalls on every part.
  ::new (&out) ScalarView(cast_inline_view(text));
  return true;
}

}  // namespace kivo
