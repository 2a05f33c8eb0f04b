// Runs one key's marker chain: the built-in steps in their fixed order, at most one plug-in
// marker, then the key's own constraints.
#pragma once

#include <string_view>

#include "document.hpp"
#include "engine/document_walk.hpp"
#include "value.hpp"

namespace kivo {

// Names that are never handed to a plug-in, in their fixed order.
inline constexpr std::string_view RESERVED_MARKERS[] = {
    "spam",   "include", "import",   "env",      "random",  "ref",   "i18n",    "calc",   "alias",
    "secret", "unique",  "geo",      "template", "split",   "join",  "default", "clamp",  "round",
    "map",    "format",  "fallback", "once",     "version", "watch", "prompt",  "vision", "audio"};

bool is_reserved_marker(std::string_view name);

// Every outcome, errors included, is a value stored under `key` in `map`, the object at `path` of
// the document. A value refused by the run's output budget leaves the budget error and ends the
// chain.
void apply_markers(Object& map, std::string_view key, const Meta& meta, const DocumentWalk& doc,
                   std::string_view path);

}  // namespace kivo
