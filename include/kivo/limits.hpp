// Limits that more than one unit enforces, each defined once here. Limits of a single unit live
// in that unit's header (the parser's input limits in parser.hpp, the KIVOL limits in
// kivol/model.hpp, the engine's file and run budgets in engine/).
#pragma once

#include <cstddef>

namespace kivo {

// Nesting levels of a document. The parser keeps the root and 127 levels below it (deeper keys
// go one level up); the KIVO and JSON writers, the formatter and the plain-text rendering of
// values leave out or cut what lies deeper, so every tree they are given fits a 1 MiB stack.
inline constexpr int MAX_NESTING_DEPTH = 128;
// Nested arrays and objects accepted in JSON input, so that what is read can be written back.
inline constexpr int MAX_JSON_READ_DEPTH = MAX_NESTING_DEPTH - 1;

// Levels the resolve pipeline walks: objects this deep below the root or deeper have their members
// replaced by an error, not resolved. The text of a value handed to a plug-in stops there too.
inline constexpr int MAX_RESOLVE_DEPTH = 512;

// Longest regular expression a constraint applies (in the engine and in KIVOL); longer patterns
// impose no condition. Bounds the work of compiling untrusted input.
inline constexpr std::size_t MAX_PATTERN_BYTES = 256;

}  // namespace kivo
