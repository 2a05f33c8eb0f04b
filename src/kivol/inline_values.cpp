/*
 * Produces the owning Value form of an inline part by converting the view from `cast_inline_view`.
 */
#include "kivol/inline_values.hpp"

namespace kivo {

Value cast_inline(std::string_view text) {
  return cast_inline_view(text).to_value();
}

}  // namespace kivo
