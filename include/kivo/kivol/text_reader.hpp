// Reading record-lines text held in memory: records one at a time, or the whole document.
#pragma once

#include <string_view>
#include <variant>

#include "kivo/kivol/model.hpp"
#include "kivo/kivol/reader_core.hpp"
#include "kivo/kivol/record_slots.hpp"

namespace kivo {

// A text reader positioned after its prologue, or the prologue error.
std::variant<ReaderCore, KivolError> start(std::string_view text, bool validate,
                                           const InterruptCheck& interrupt = {});

// Nothing at the end of input (or from a done reader), a record (filled into `record`, whose
// views point into `text`), or the hard error that ends the read. `core` must come from `start`
// on the same text.
using TextStep = std::variant<std::monostate, RecordReady, KivolError>;
TextStep next_record(ReaderCore& core, std::string_view text, RecordSlots& record);

// The whole document; no partial document is returned on a hard error.
std::variant<KivolDocument, KivolError> parse_lines_with(std::string_view text, bool validate,
                                                         const InterruptCheck& interrupt = {});

}  // namespace kivo
