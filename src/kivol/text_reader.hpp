// Reading record-lines text held in memory: records one at a time, or the whole document.
#pragma once

#include <string_view>
#include <variant>

#include "kivol/model.hpp"
#include "kivol/reader_core.hpp"

namespace kivo {

// Nothing at the end of input (or from a done reader), a record, or the hard error that ends
// the read. `core` must come from `start` on the same text.
using TextItem = std::variant<std::monostate, KivolRecord, KivolError>;
TextItem next_item(ReaderCore& core, std::string_view text);

// The whole document; no partial document is returned on a hard error.
std::variant<KivolDocument, KivolError> parse_lines_with(std::string_view text, bool validate);

}  // namespace kivo
