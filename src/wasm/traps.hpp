// Descriptions of the traps the interpreter raises; callers compare them by address or text.
#pragma once

namespace kivo::wasm {

// Each message is an inline constexpr variable, so every translation unit that includes this
// header sees one variable holding one pointer value. That is what lets a raised trap be matched
// against these by pointer as well as by text.
inline constexpr const char* kTrapFuel = "all fuel consumed";
inline constexpr const char* kTrapInterrupted = "interrupted";
inline constexpr const char* kTrapUnreachable = "unreachable executed";
inline constexpr const char* kTrapCallStack = "call stack exhausted";
inline constexpr const char* kTrapDivZero = "integer divide by zero";
inline constexpr const char* kTrapOverflow = "integer overflow";
inline constexpr const char* kTrapInvalidConversion = "invalid conversion to integer";
inline constexpr const char* kTrapMemoryBounds = "out of bounds memory access";
inline constexpr const char* kTrapTableBounds = "out of bounds table access";
inline constexpr const char* kTrapUndefinedElement = "undefined element";
inline constexpr const char* kTrapUninitializedElement = "uninitialized element";
inline constexpr const char* kTrapIndirectType = "indirect call type mismatch";

}  // namespace kivo::wasm
