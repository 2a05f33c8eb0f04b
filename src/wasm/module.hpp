// A decoded and validated WebAssembly module: types, imports, definitions, segments and the
// compiled code of every function. Immutable once `compile_module` returns it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::wasm {

// Value types carry their binary encodings. `Unknown` is the bottom type of unreachable code.
enum class ValType : std::uint8_t {
  Unknown = 0,
  I32 = 0x7F,
  I64 = 0x7E,
  F32 = 0x7D,
  F64 = 0x7C,
  FuncRef = 0x70,
  ExternRef = 0x6F,
};

inline bool is_ref(ValType t) {
  return t == ValType::FuncRef || t == ValType::ExternRef;
}
inline bool is_num(ValType t) {
  return t == ValType::I32 || t == ValType::I64 || t == ValType::F32 || t == ValType::F64;
}
const char* type_name(ValType t);

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

struct Limits {
  std::uint32_t min = 0;
  std::optional<std::uint32_t> max;
};

struct TableType {
  ValType elem = ValType::FuncRef;
  Limits limits;
};

struct MemoryType {
  Limits limits;  // in pages
};

struct GlobalType {
  ValType type = ValType::I32;
  bool mut = false;
};

enum class ExternKind : std::uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

struct Import {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::Func;
  std::uint32_t type_index = 0;  // functions
  TableType table;
  MemoryType memory;
  GlobalType global;
};

struct Export {
  std::string name;
  ExternKind kind = ExternKind::Func;
  std::uint32_t index = 0;
};

// The constant expressions of 2.0: one instruction producing one value.
struct ConstExpr {
  enum class Kind : std::uint8_t { Const, GlobalGet, RefNull, RefFunc } kind = Kind::Const;
  ValType type = ValType::I32;
  std::uint64_t bits = 0;   // Const: the value's bits
  std::uint32_t index = 0;  // GlobalGet / RefFunc
};

enum class SegmentMode : std::uint8_t { Active, Passive, Declarative };

struct ElemSegment {
  SegmentMode mode = SegmentMode::Active;
  std::uint32_t table = 0;
  ConstExpr offset;
  ValType type = ValType::FuncRef;
  std::vector<ConstExpr> items;
};

struct DataSegment {
  SegmentMode mode = SegmentMode::Active;
  ConstExpr offset;
  std::string bytes;
};

// One instruction of the pre-decoded stream. `op` is an `Op`; `a` and `b` are its immediates
// (indices, branch targets, memory offsets, constant bits); see compiler.hpp.
struct Ins {
  std::uint32_t op;
  std::uint32_t a;
  std::uint64_t b;
};

struct Function {
  std::uint32_t type_index = 0;
  std::vector<ValType> locals;    // declared locals after the parameters
  std::uint32_t body_offset = 0;  // position of the body in the module bytes
  std::uint32_t body_size = 0;
  std::vector<Ins> code;        // filled by the compiler
  std::uint32_t max_stack = 0;  // operand slots above the locals
};

struct Module {
  std::vector<FuncType> types;
  std::vector<Import> imports;
  std::vector<Function> functions;   // defined functions only
  std::vector<TableType> tables;     // defined tables
  std::vector<MemoryType> memories;  // defined memories
  std::vector<GlobalType> globals;   // defined globals
  std::vector<ConstExpr> global_inits;
  std::vector<Export> exports;
  std::optional<std::uint32_t> start;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::optional<std::uint32_t> data_count;

  // Index spaces: imports first, then definitions (filled by the decoder).
  std::vector<std::uint32_t> func_types;  // type index of every function
  std::vector<TableType> all_tables;
  std::vector<MemoryType> all_memories;
  std::vector<GlobalType> all_globals;
  std::uint32_t imported_funcs = 0;
  std::uint32_t imported_globals = 0;
  std::uint32_t imported_tables = 0;
  std::uint32_t imported_memories = 0;

  std::string bytes;  // the module's own copy of its binary
};

// Decodes, validates and compiles `bytes`. On failure returns nullptr and sets `error` to a
// description ("malformed: ..." problems of the binary, or a validation reason).
std::shared_ptr<const Module> compile_module(std::string_view bytes, std::string& error);

}  // namespace kivo::wasm
