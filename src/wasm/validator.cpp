/*
 * Checks the module-level rules of a decoded module and, along the way, records which function
 * indices may be referenced. validate_module walks table and memory limits, global initialisers,
 * element and data segments, exports and the start function in that order, reporting each problem
 * through `fail`. check_const handles every constant expression. It shares the `refs` vector with
 * the export loop, so a function is marked when it appears in a ref.func constant or is exported.
 */
#include "wasm/validator.hpp"

#include <string>
#include <unordered_set>

#include "wasm/reader.hpp"

namespace kivo::wasm {

namespace {

constexpr std::uint32_t MAX_PAGES_BY_FORMAT = 65536;  // the 4 GiB address space of 32-bit memories

// Both bounds must fit in `range`, and the minimum may not exceed a present maximum. For example,
// min 5 with max 3 passes both range checks and fails the last one.
void check_limits(const Limits& l, std::uint64_t range, const char* what) {
  if (l.min > range) fail(std::string(what) + " size must be at most " + std::to_string(range));
  if (l.max) {
    if (*l.max > range) fail(std::string(what) + " size must be at most " + std::to_string(range));
    if (l.min > *l.max) fail("size minimum must not be greater than maximum");
  }
}

// The expression's type is its declared `type`, except for global.get, which takes the global's
// type. `refs` needs one slot per function, since ref.func writes into it after the bounds check.
void check_const(const Module& m, const ConstExpr& e, ValType expected, std::vector<bool>& refs) {
  ValType t = e.type;
  switch (e.kind) {
    case ConstExpr::Kind::Const:
    case ConstExpr::Kind::RefNull:
      break;
    case ConstExpr::Kind::GlobalGet:
      // Constant expressions may only read imported globals, and only immutable ones.
      if (e.index >= m.imported_globals) fail("unknown global " + std::to_string(e.index));
      if (m.all_globals[e.index].mut) fail("constant expression required");
      t = m.all_globals[e.index].type;
      break;
    case ConstExpr::Kind::RefFunc:
      if (e.index >= m.func_types.size()) fail("unknown function " + std::to_string(e.index));
      refs[e.index] = true;
      break;
  }
  if (t != expected) fail("type mismatch");
}

}  // namespace

std::vector<bool> validate_module(const Module& m) {
  std::vector<bool> refs(m.func_types.size(), false);
  for (const TableType& t : m.all_tables) check_limits(t.limits, 0xFFFFFFFFull, "table");
  for (const MemoryType& mem : m.all_memories)
    check_limits(mem.limits, MAX_PAGES_BY_FORMAT, "memory");
  // This runs after each memory's limits were checked, so a bad limit on a second memory is
  // reported before the count is.
  if (m.all_memories.size() > 1) fail("multiple memories");

  for (std::size_t i = 0; i < m.globals.size(); ++i)
    check_const(m, m.global_inits[i], m.globals[i].type, refs);

  for (const ElemSegment& seg : m.elems) {
    if (seg.mode == SegmentMode::Active) {
      if (seg.table >= m.all_tables.size()) fail("unknown table " + std::to_string(seg.table));
      check_const(m, seg.offset, ValType::I32, refs);
      if (m.all_tables[seg.table].elem != seg.type) fail("type mismatch");
    }
    // Items are checked whatever the mode, so non-active segments also mark their ref.func targets
    // in `refs`.
    for (const ConstExpr& e : seg.items) check_const(m, e, seg.type, refs);
  }
  for (const DataSegment& seg : m.datas) {
    if (seg.mode == SegmentMode::Active) {
      if (m.all_memories.empty()) fail("unknown memory 0");
      check_const(m, seg.offset, ValType::I32, refs);
    }
  }

  // The views point into the names held by `m.exports`, which outlive the set.
  std::unordered_set<std::string_view> names;
  for (const Export& e : m.exports) {
    if (!names.insert(e.name).second) fail("duplicate export name");
    switch (e.kind) {
      case ExternKind::Func:
        if (e.index >= m.func_types.size()) fail("unknown function " + std::to_string(e.index));
        refs[e.index] = true;
        break;
      case ExternKind::Table:
        if (e.index >= m.all_tables.size()) fail("unknown table " + std::to_string(e.index));
        break;
      case ExternKind::Memory:
        if (e.index >= m.all_memories.size()) fail("unknown memory " + std::to_string(e.index));
        break;
      case ExternKind::Global:
        if (e.index >= m.all_globals.size()) fail("unknown global " + std::to_string(e.index));
        break;
    }
  }

  if (m.start) {
    if (*m.start >= m.func_types.size()) fail("unknown function " + std::to_string(*m.start));
    const FuncType& t = m.types[m.func_types[*m.start]];
    if (!t.params.empty() || !t.results.empty())
      fail("start function must take and return nothing");
  }
  return refs;
}

}  // namespace kivo::wasm
