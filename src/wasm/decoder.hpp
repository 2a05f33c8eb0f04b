// Binary decoding of a module: section structure, types, imports, definitions, exports,
// segments and function bodies (kept as byte ranges for the compiler). Throws `CompileError`.
#pragma once

#include "wasm/module.hpp"
#include "wasm/reader.hpp"

namespace kivo::wasm {

// Fills `m` from `m.bytes`, including the index spaces. Bodies are not decoded here.
void decode_module(Module& m);

ValType read_val_type(Reader& r);
// A feature outside WebAssembly 2.0 (SIMD, threads, ...) announced by its opcode prefix.
[[noreturn]] void unsupported_feature(const char* feature);

}  // namespace kivo::wasm
