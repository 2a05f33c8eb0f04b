// Every bound the WebAssembly interpreter enforces, in one place. Modules come from outside, so
// each count read from a module and each resource a module can ask for is capped here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo::wasm {

// Linear memory: 256 MiB keeps a hostile module from taking the host's memory.
inline constexpr std::uint32_t MAX_MEMORY_PAGES = 4096;
inline constexpr std::uint64_t WASM_PAGE_SIZE = 65536;
// Table elements per table (8 bytes each: 8 MiB per table).
inline constexpr std::uint32_t MAX_TABLE_SIZE = 1'000'000;
// Initial elements of all tables of one instance together, so that many tables cannot add up.
inline constexpr std::uint64_t MAX_INITIAL_TABLE_ELEMENTS = 4'000'000;
// Nested wasm calls: deep recursion traps with "call stack exhausted" long before host memory ends.
inline constexpr std::uint32_t MAX_CALL_DEPTH = 20'000;
// Value-stack slots (8 bytes each, 16 MiB) shared by all frames of one execution.
inline constexpr std::size_t MAX_VALUE_STACK = 2 * 1024 * 1024;
// Fuel units of one instantiation (start function plus the calls made on that instance).
inline constexpr std::uint64_t DEFAULT_FUEL = 10'000'000;
// Fuel used between two questions to the store's interrupt check: a fraction of a millisecond of
// work, so a stop request ends a run quickly while the check costs nothing measurable.
inline constexpr std::uint64_t FUEL_PER_INTERRUPT_POLL = 65536;
// Bulk memory operations (fill, copy, init, grow) cost one fuel unit per this many bytes, on top
// of the instruction itself, so large copies are metered without taxing small ones.
inline constexpr std::uint64_t BYTES_PER_FUEL = 64;

// Decoder bounds on counts read from a module; each is far above what compilers emit.
inline constexpr std::uint32_t MAX_TYPES = 1'000'000;
inline constexpr std::uint32_t MAX_FUNCTIONS = 1'000'000;
inline constexpr std::uint32_t MAX_IMPORTS = 100'000;
inline constexpr std::uint32_t MAX_EXPORTS = 100'000;
inline constexpr std::uint32_t MAX_GLOBALS = 1'000'000;
inline constexpr std::uint32_t MAX_TABLES = 100'000;
inline constexpr std::uint32_t MAX_SEGMENTS = 100'000;
inline constexpr std::uint32_t MAX_PARAMS = 1000;    // params or results of one function type
inline constexpr std::uint32_t MAX_LOCALS = 50'000;  // locals of one function, params included
inline constexpr std::uint32_t MAX_BR_TABLE_SIZE = 1'000'000;
// Nested blocks in one function: bounds the compiler's control stack.
inline constexpr std::uint32_t MAX_BLOCK_DEPTH = 10'000;
// Operand-stack height of one function; the frame must fit the value stack.
inline constexpr std::uint32_t MAX_FUNCTION_STACK = 100'000;

}  // namespace kivo::wasm
