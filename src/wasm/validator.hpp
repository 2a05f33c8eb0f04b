// Module-level validation: limits, index spaces, constant expressions, exports, the start
// function and segments. Function bodies are checked by the compiler. Throws `CompileError`.
#pragma once

#include <vector>

#include "wasm/module.hpp"

namespace kivo::wasm {

// Checks `m` and returns the functions the module may take references of with `ref.func`
// (those named in segments, global initialisers and exports).
std::vector<bool> validate_module(const Module& m);

}  // namespace kivo::wasm
