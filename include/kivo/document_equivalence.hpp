// Whether two parses of KIVO text mean the same document, so that a rewrite of the text (such as
// the canonical layout) can be checked before it replaces the original.
#pragma once

#include <string_view>

#include "kivo/document.hpp"

namespace kivo {

// Equal roots (object key order ignored; a NaN equals a NaN, so a document equals itself), the
// same flags, the same include and use directives in the same order, and the same metadata for
// every key.
bool same_meaning(const ParseResult& a, const ParseResult& b);

// A parse (directives read) meant for same_meaning: random type hints all take one fixed draw, so
// two texts that differ only in layout or key order compare equal, and the calling thread's
// generator is not advanced.
ParseResult parse_for_comparison(std::string_view text);

}  // namespace kivo
