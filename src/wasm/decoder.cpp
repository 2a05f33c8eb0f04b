/*
 * Parses a binary module from m.bytes into the Module's lists. decode_module checks the header,
 * then walks sections by id, gives each one a Reader bounded by its size and calls the matching
 * read_* helper. Sections that are out of order, repeated or not consumed exactly are rejected.
 * Function bodies are only located: their locals are expanded and the remaining bytes are recorded
 * as an offset and size. At the end, imports and definitions are merged into index spaces with
 * imports first.
 */
#include "wasm/decoder.hpp"

#include <string>

#include "wasm/limits.hpp"

namespace kivo::wasm {

// Keeps well-formed input that uses an unsupported feature distinct from malformed input. Because
// it is declared noreturn, the case labels that call it need no break.
void unsupported_feature(const char* feature) {
  fail(std::string("unsupported feature: ") + feature);
}

// The byte is cast directly to ValType, so the enum values must equal these binary codes. 0x7B is
// recognised only so that it can be reported as unsupported SIMD rather than malformed.
ValType read_val_type(Reader& r) {
  std::uint8_t b = r.byte();
  switch (b) {
    case 0x7F:
    case 0x7E:
    case 0x7D:
    case 0x7C:
    case 0x70:
    case 0x6F:
      return static_cast<ValType>(b);
    case 0x7B:
      unsupported_feature("SIMD (v128)");
    default:
      fail("malformed value type");
  }
}

namespace {

// Bounds a vector length before callers reserve space or loop with it: first by the limit for that
// kind, then by the bytes left.
std::uint32_t count(Reader& r, std::uint32_t limit, const char* what) {
  std::uint32_t n = r.u32();
  if (n > limit) fail(std::string("too many ") + what);
  // Every entry takes at least one byte, so a larger count cannot be satisfied.
  if (n > r.remaining()) fail("unexpected end");
  return n;
}

ValType read_ref_type(Reader& r) {
  std::uint8_t b = r.byte();
  if (b != 0x70 && b != 0x6F) fail("malformed reference type");
  return static_cast<ValType>(b);
}

// Bit 0 of the flag byte says a maximum follows, so 0x01 reads min and then max, and 0x00 leaves
// max empty. The shared and 64-bit flag values get their own unsupported message before the
// general rejection of anything above 1.
Limits read_limits(Reader& r) {
  std::uint8_t flags = r.byte();
  if (flags == 0x02 || flags == 0x03) unsupported_feature("threads (shared memory)");
  if (flags == 0x04 || flags == 0x05) unsupported_feature("memory64");
  if (flags > 0x01) fail("integer too large");
  Limits l;
  l.min = r.u32();
  if (flags & 1) l.max = r.u32();
  return l;
}

TableType read_table_type(Reader& r) {
  TableType t;
  t.elem = read_ref_type(r);
  t.limits = read_limits(r);
  return t;
}

GlobalType read_global_type(Reader& r) {
  GlobalType g;
  g.type = read_val_type(r);
  std::uint8_t m = r.byte();
  if (m > 1) fail("malformed mutability");
  g.mut = m == 1;
  return g;
}

// Accepts exactly one instruction followed by end. Number constants keep their raw bits, and the
// i32 form goes through its unsigned 32-bit value, so -1 is stored as 0xFFFFFFFF and not
// sign-extended. A global.get leaves its type Unknown.
ConstExpr read_const_expr(Reader& r) {
  ConstExpr e;
  std::uint8_t op = r.byte();
  switch (op) {
    case 0x41:
      e.type = ValType::I32;
      e.bits = static_cast<std::uint32_t>(r.s32());
      break;
    case 0x42:
      e.type = ValType::I64;
      e.bits = static_cast<std::uint64_t>(r.s64());
      break;
    case 0x43:
      e.type = ValType::F32;
      e.bits = r.f32_bits();
      break;
    case 0x44:
      e.type = ValType::F64;
      e.bits = r.f64_bits();
      break;
    case 0x23:
      e.kind = ConstExpr::Kind::GlobalGet;
      e.index = r.u32();
      e.type = ValType::Unknown;  // set by the validator
      break;
    case 0xD0:
      e.kind = ConstExpr::Kind::RefNull;
      e.type = read_ref_type(r);
      break;
    case 0xD2:
      e.kind = ConstExpr::Kind::RefFunc;
      e.type = ValType::FuncRef;
      e.index = r.u32();
      break;
    case 0x0B:
      fail("type mismatch: empty constant expression");
    default:
      fail("constant expression required");
  }
  // If the byte after the instruction is another constant opcode, the more specific 'more than one
  // value' message is used. Any other byte counts as a non-constant instruction.
  std::uint8_t end = r.byte();
  if (end != 0x0B) {
    if (end == 0x41 || end == 0x42 || end == 0x43 || end == 0x44 || end == 0x23 || end == 0xD0 ||
        end == 0xD2)
      fail("type mismatch: constant expression leaves more than one value");
    fail("constant expression required");
  }
  return e;
}

std::string read_name(Reader& r) {
  return std::string(r.name());
}

void read_types(Reader& r, Module& m) {
  std::uint32_t n = count(r, MAX_TYPES, "types");
  m.types.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t form = r.byte();
    if (form != 0x60) fail("malformed function type");
    FuncType t;
    std::uint32_t np = count(r, MAX_PARAMS, "parameters");
    for (std::uint32_t k = 0; k < np; ++k) t.params.push_back(read_val_type(r));
    std::uint32_t nr = count(r, MAX_PARAMS, "results");
    for (std::uint32_t k = 0; k < nr; ++k) t.results.push_back(read_val_type(r));
    m.types.push_back(std::move(t));
  }
}

// The kind byte selects the payload: 0 is a type index, which is checked later when the index
// spaces are built; 1 is a table type; 2 is memory limits; 3 is a global type. The cast to
// ExternKind happens only after the switch has rejected other values.
void read_imports(Reader& r, Module& m) {
  std::uint32_t n = count(r, MAX_IMPORTS, "imports");
  for (std::uint32_t i = 0; i < n; ++i) {
    Import imp;
    imp.module = read_name(r);
    imp.name = read_name(r);
    std::uint8_t kind = r.byte();
    switch (kind) {
      case 0:
        imp.type_index = r.u32();
        break;
      case 1:
        imp.table = read_table_type(r);
        break;
      case 2:
        imp.memory.limits = read_limits(r);
        break;
      case 3:
        imp.global = read_global_type(r);
        break;
      case 4:
        unsupported_feature("exception handling (tag import)");
      default:
        fail("malformed import kind");
    }
    imp.kind = static_cast<ExternKind>(kind);
    m.imports.push_back(std::move(imp));
  }
}

void read_elem_items_funcs(Reader& r, ElemSegment& seg) {
  std::uint32_t n = count(r, MAX_FUNCTIONS, "segment elements");
  seg.items.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    ConstExpr e;
    e.kind = ConstExpr::Kind::RefFunc;
    e.type = ValType::FuncRef;
    e.index = r.u32();
    seg.items.push_back(e);
  }
}

void read_elem_items_exprs(Reader& r, ElemSegment& seg) {
  std::uint32_t n = count(r, MAX_FUNCTIONS, "segment elements");
  seg.items.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) seg.items.push_back(read_const_expr(r));
}

// The flags value packs three bits: bit 0 means passive or declarative, bit 1 means an explicit
// table (if active) or declarative (otherwise), and bit 2 means the items are expressions. For
// example, 6 reads a table index, an offset, a reference type and expressions, while 1 reads a
// kind byte and function indices. Flags 0 and 4 have no type byte.
void read_elems(Reader& r, Module& m) {
  std::uint32_t n = count(r, MAX_SEGMENTS, "element segments");
  for (std::uint32_t i = 0; i < n; ++i) {
    ElemSegment seg;
    std::uint32_t flags = r.u32();
    if (flags > 7) fail("malformed elements segment kind");
    bool passive_or_decl = flags & 1;
    bool explicit_table = flags & 2;
    bool exprs = flags & 4;
    if (!passive_or_decl) {
      seg.mode = SegmentMode::Active;
      if (explicit_table) seg.table = r.u32();
      seg.offset = read_const_expr(r);
    } else {
      seg.mode = explicit_table ? SegmentMode::Declarative : SegmentMode::Passive;
    }
    if (passive_or_decl || explicit_table) {
      if (exprs) {
        seg.type = read_ref_type(r);
      } else {
        if (r.byte() != 0x00) fail("malformed element kind");
        seg.type = ValType::FuncRef;
      }
    }
    if (exprs)
      read_elem_items_exprs(r, seg);
    else
      read_elem_items_funcs(r, seg);
    m.elems.push_back(std::move(seg));
  }
}

// Bodies match m.functions by position, so the counts must be equal. Local counts are summed in 64
// bits together with the parameter count, so large groups cannot wrap past MAX_LOCALS. Only the
// bytes after the locals are recorded.
void read_code(Reader& r, Module& m, std::uint32_t defined_funcs) {
  std::uint32_t n = r.u32();
  if (n != defined_funcs) fail("function and code section have inconsistent lengths");
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t size = r.u32();
    const std::uint8_t* body = r.take(size);
    Reader br(body, body + size);
    Function& f = m.functions[i];
    std::uint32_t groups = br.u32();
    std::uint64_t total = 0;
    for (std::uint32_t g = 0; g < groups; ++g) {
      std::uint32_t c = br.u32();
      total += c;
      if (total + m.types[f.type_index].params.size() > MAX_LOCALS) fail("too many locals");
      ValType t = read_val_type(br);
      f.locals.insert(f.locals.end(), c, t);
    }
    f.body_offset = static_cast<std::uint32_t>(
        br.pos() - reinterpret_cast<const std::uint8_t*>(m.bytes.data()));
    f.body_size = static_cast<std::uint32_t>(br.remaining());
  }
}

// The data count section is ranked before data, so it is already known here. Flags 0 and 2 mean
// active, and 2 names a memory that must be 0; flag 1 means passive. The payload bytes are copied
// out of the module buffer.
void read_datas(Reader& r, Module& m) {
  std::uint32_t n = count(r, MAX_SEGMENTS, "data segments");
  if (m.data_count && *m.data_count != n)
    fail("data count and data section have inconsistent lengths");
  for (std::uint32_t i = 0; i < n; ++i) {
    DataSegment seg;
    std::uint32_t flags = r.u32();
    switch (flags) {
      case 0:
        seg.offset = read_const_expr(r);
        break;
      case 1:
        seg.mode = SegmentMode::Passive;
        break;
      case 2:
        if (r.u32() != 0) fail("unknown memory");
        seg.offset = read_const_expr(r);
        break;
      default:
        fail("malformed data segment kind");
    }
    std::uint32_t len = r.u32();
    const std::uint8_t* at = r.take(len);
    seg.bytes.assign(reinterpret_cast<const char*>(at), len);
    m.datas.push_back(std::move(seg));
  }
}

// Position of a section id in the required order (data count sits between element and code).
int section_rank(std::uint8_t id) {
  // Indexed by section id: ids 1 to 9 keep their own rank, while data count (12) ranks 10, code
  // (10) ranks 11 and data (11) ranks 12. The caller has already rejected ids above 12.
  static constexpr int kRank[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
  return kRank[id];
}

}  // namespace

void decode_module(Module& m) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(m.bytes.data());
  Reader r(begin, begin + m.bytes.size());
  // The magic includes a NUL byte, hence the explicit length of 4.
  if (m.bytes.size() < 4 || std::string_view(m.bytes).substr(0, 4) != std::string_view("\0asm", 4))
    fail("magic header not detected");
  r.take(4);
  if (r.remaining() < 4) fail("unexpected end");
  const std::uint8_t* v = r.take(4);
  if (v[0] != 1 || v[1] != 0 || v[2] != 0 || v[3] != 0) fail("unknown binary version");

  // Starting at 0 lets the first section have any rank. Requiring a strictly greater rank rejects
  // both repeated and misordered sections.
  int last_rank = 0;
  bool saw_code = false;
  std::uint32_t defined_funcs = 0;
  while (!r.at_end()) {
    std::uint8_t id = r.byte();
    if (id > 12) {
      if (id == 13) unsupported_feature("exception handling (tag section)");
      fail("malformed section id");
    }
    std::uint32_t size = r.u32();
    const std::uint8_t* body = r.take(size);
    Reader s(body, body + size, static_cast<std::size_t>(body - begin));
    if (id == 0) {
      s.name();  // custom sections are ignored past their name
      // Custom sections skip both the rank update and the size check, so they may appear anywhere
      // and hold any bytes after their name.
      continue;
    }
    int rank = section_rank(id);
    if (rank <= last_rank) fail("unexpected content after last section");
    last_rank = rank;
    switch (id) {
      case 1:
        read_types(s, m);
        break;
      case 2:
        read_imports(s, m);
        break;
      // The types section ranks before this one, so each type index can be checked immediately.
      case 3: {
        std::uint32_t n = count(s, MAX_FUNCTIONS, "functions");
        defined_funcs = n;
        m.functions.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
          m.functions[i].type_index = s.u32();
          if (m.functions[i].type_index >= m.types.size()) fail("unknown type");
        }
        break;
      }
      case 4: {
        std::uint32_t n = count(s, MAX_TABLES, "tables");
        for (std::uint32_t i = 0; i < n; ++i) m.tables.push_back(read_table_type(s));
        break;
      }
      case 5: {
        std::uint32_t n = count(s, MAX_TABLES, "memories");
        for (std::uint32_t i = 0; i < n; ++i) m.memories.push_back({read_limits(s)});
        break;
      }
      case 6: {
        std::uint32_t n = count(s, MAX_GLOBALS, "globals");
        for (std::uint32_t i = 0; i < n; ++i) {
          m.globals.push_back(read_global_type(s));
          m.global_inits.push_back(read_const_expr(s));
        }
        break;
      }
      case 7: {
        std::uint32_t n = count(s, MAX_EXPORTS, "exports");
        for (std::uint32_t i = 0; i < n; ++i) {
          Export e;
          e.name = read_name(s);
          std::uint8_t kind = s.byte();
          if (kind > 3) fail("malformed export kind");
          e.kind = static_cast<ExternKind>(kind);
          e.index = s.u32();
          m.exports.push_back(std::move(e));
        }
        break;
      }
      case 8:
        m.start = s.u32();
        break;
      case 9:
        read_elems(s, m);
        break;
      case 10:
        read_code(s, m, defined_funcs);
        saw_code = true;
        break;
      case 11:
        read_datas(s, m);
        break;
      case 12:
        m.data_count = s.u32();
        break;
    }
    if (!s.at_end()) fail("section size mismatch");
  }
  // A nonzero function count with no code section is caught here, because read_code never ran to
  // compare the counts.
  if (!saw_code && defined_funcs != 0) fail("function and code section have inconsistent lengths");
  // Covers the case where no data section appeared: datas is then empty, so any nonzero count
  // fails.
  if (m.data_count && *m.data_count != m.datas.size())
    fail("data count and data section have inconsistent lengths");

  // Index spaces.
  for (const Import& imp : m.imports) {
    // Imports come first, so with two imported functions the first defined function gets index 2.
    // Imported function type indices are checked here.
    switch (imp.kind) {
      case ExternKind::Func:
        if (imp.type_index >= m.types.size()) fail("unknown type");
        m.func_types.push_back(imp.type_index);
        ++m.imported_funcs;
        break;
      case ExternKind::Table:
        m.all_tables.push_back(imp.table);
        ++m.imported_tables;
        break;
      case ExternKind::Memory:
        m.all_memories.push_back(imp.memory);
        ++m.imported_memories;
        break;
      case ExternKind::Global:
        m.all_globals.push_back(imp.global);
        ++m.imported_globals;
        break;
    }
  }
  for (const Function& f : m.functions) m.func_types.push_back(f.type_index);
  m.all_tables.insert(m.all_tables.end(), m.tables.begin(), m.tables.end());
  m.all_memories.insert(m.all_memories.end(), m.memories.begin(), m.memories.end());
  m.all_globals.insert(m.all_globals.end(), m.globals.begin(), m.globals.end());
}

}  // namespace kivo::wasm
