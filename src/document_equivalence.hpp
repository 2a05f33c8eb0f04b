// Whether two parses of KIVO text mean the same document, so that a rewrite of the text (such as
// the canonical layout) can be checked before it replaces the original.
#pragma once

#include "document.hpp"

namespace kivo {

// Equal roots (object key order ignored; a NaN equals a NaN, so a document equals itself), the
// same flags, the same include and use directives in the same order, and the same metadata for
// every key.
bool same_meaning(const ParseResult& a, const ParseResult& b);

}  // namespace kivo
