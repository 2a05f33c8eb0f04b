// Filling "{name}" and "{name:source}" placeholders in the text values of a resolved object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/document_walk.hpp"
#include "kivo/value.hpp"

namespace kivo {

// Largest text that placeholder filling produces for one value.
inline constexpr std::size_t MAX_PLACEHOLDER_OUTPUT = 4194304;

struct FilledText {
  std::optional<std::string> text;  // nullopt when nothing changed
  // The output would take more than the run's output budget has left; building stopped there.
  bool over_budget = false;
};

// The text with its placeholders filled from the document, `object` (found at `object_path`) and
// the include table. A placeholder naming a secret key gives the redaction text. Runs in time
// linear in the text and the output.
FilledText fill_placeholders(std::string_view text, const Object& object,
                             std::string_view object_path, const DocumentWalk& doc);

}  // namespace kivo
