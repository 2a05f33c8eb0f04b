// Type-checks one function body and translates it into the pre-decoded instruction stream the
// interpreter runs. Branch targets and the stack heights they restore are resolved here once.
#pragma once

#include <cstdint>
#include <vector>

#include "wasm/module.hpp"

namespace kivo::wasm {

// Instruction stream opcodes. Numeric instructions, loads, stores and memory.size/grow keep their
// binary opcode; 0xFC-prefixed ones map to 0xE0 + their sub-opcode; the rest are ours.
//
// Branches: `a` is the target index in the stream; `b` packs the frame-relative stack height to
// restore (high 32 bits) and the count of values carried (low 32 bits).
enum Op : std::uint32_t {
  kUnreachable = 0x00,
  kFuel = 0x01,      // a: units charged for the straight-line run that follows
  kBrUnless = 0x04,  // pop i32; jump to a when zero (the `if` of the binary)
  kJump = 0x05,      // jump to a, stack unchanged
  kBr = 0x0C,
  kBrIf = 0x0D,
  kBrTable = 0x0E,       // a: n; followed by n + 1 entries (kBr layout), the last being the default
  kReturn = 0x0F,        // a: result count
  kCall = 0x10,          // a: function index
  kCallIndirect = 0x11,  // a: type index, b: table index
  kDrop = 0x1A,
  kSelect = 0x1B,
  kLocalGet = 0x20,  // a: slot
  kLocalSet = 0x21,
  kLocalTee = 0x22,
  kGlobalGet = 0x23,  // a: global index
  kGlobalSet = 0x24,
  kTableGet = 0x25,  // a: table index
  kTableSet = 0x26,
  // 0x28..0x3E loads and stores: b is the static offset.
  kMemorySize = 0x3F,
  kMemoryGrow = 0x40,
  kConst = 0x41,  // b: the value's bits
  // 0x45..0xC4 numeric.
  kRefIsNull = 0xD1,
  kRefFunc = 0xD2,     // a: function index
  kFcBase = 0xE0,      // 0xE0 + sub-opcode: saturating truncations and bulk operations
  kMemoryInit = 0xE8,  // a: data segment
  kDataDrop = 0xE9,
  kMemoryCopy = 0xEA,
  kMemoryFill = 0xEB,
  kTableInit = 0xEC,  // a: elem segment, b: table
  kElemDrop = 0xED,
  kTableCopy = 0xEE,  // a: destination table, b: source table
  kTableGrow = 0xEF,
  kTableSize = 0xF0,
  kTableFill = 0xF1,
};

// Compiles every function of `m` in place; `refs` marks functions `ref.func` may name.
void compile_functions(Module& m, const std::vector<bool>& refs);

}  // namespace kivo::wasm
