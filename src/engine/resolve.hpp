// The resolution of active documents: packages, includes, inheritance, private keys, the marker
// walk, placeholder filling and the final validation.
#pragma once

#include <cstddef>
#include <string_view>

#include "document.hpp"
#include "engine/options.hpp"
#include "value.hpp"

namespace kivo {

// Objects at this depth below the root or deeper have their members replaced, not resolved.
inline constexpr std::size_t MAX_RESOLVE_DEPTH = 512;
// Largest text that placeholder filling produces for one value.
inline constexpr std::size_t MAX_PLACEHOLDER_OUTPUT = 4194304;

// Root values of included documents, by include alias or by the top-level key that loads them.
using IncludeTable = Map<Value>;

// Rewrites `result.root` in place when the document is active; consumes `result.uses`.
void resolve(ParseResult& result, const Options& options);

// Resolves the object `value` found at object path `path`, and everything below it. `root` is the
// same live tree, read by references.
void resolve_value(Value& value, const Value& root, const Options& options,
                   const Metadata& metadata, std::string_view path, const IncludeTable& includes,
                   std::size_t depth);

// Fills "{name}" and "{name:source}" placeholders of one text; nullopt when nothing changed.
std::optional<std::string> fill_placeholders(std::string_view text, const Value& root,
                                             const Object& object, const IncludeTable& includes);

}  // namespace kivo
