#include "kivol/inline_values.hpp"

#include <cmath>
#include <new>

namespace kivo {

bool convert_plain(std::string_view text, const std::string* type, ScalarView& out) {
  if (type != nullptr) {
    if (*type == "int") {
      const auto n = read_int(text);
      if (n) out = ScalarView::of_int(*n);
      return n.has_value();
    }
    if (*type == "bool") {
      if (text != "true" && text != "false") return false;
      out = ScalarView::of_bool(text == "true");
      return true;
    }
    if (*type == "float") {
      // Infinities, NaN and literals that overflow are refused; tiny ones read as zero.
      const auto x = read_float(text);
      if (!x || !std::isfinite(*x)) return false;
      out = ScalarView::of_float(*x);
      return true;
    }
    if (*type == "string") {
      out = ScalarView::of_text(text);
      return true;
    }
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
