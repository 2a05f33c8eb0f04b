#include "kivol/inline_values.hpp"

#include <cmath>
#include <new>

#include "kivo/detail/parser_internals.hpp"

namespace kivo {

bool convert_plain(std::string_view text, InlineType type, ScalarView& out) {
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

Value cast_inline(std::string_view text) {
  return cast_inline_view(text).to_value();
}

}  // namespace kivo
