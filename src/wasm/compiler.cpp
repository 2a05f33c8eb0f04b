/*
 * Validates each function body of a WebAssembly module and, in the same single pass, translates it
 * into the function's `code` stream of {op, a, b} entries. FunctionCompiler keeps a stack of
 * operand types (`vals_`) and a stack of control frames (`ctrls_`); each operator pops and pushes
 * types against them, then emits its entry. Forward branch targets are unknown when emitted, so
 * each frame records them as fixups, patched at its else or end. A kFuel entry opens every point a
 * branch can land on and counts the live entries after it, and the peak operand height becomes
 * `max_stack`.
 */
#include "wasm/compiler.hpp"

#include <string>

#include "wasm/decoder.hpp"
#include "wasm/limits.hpp"
#include "wasm/reader.hpp"

namespace kivo::wasm {

namespace {

// Operand and result types of one numeric opcode. step pops `b` (the top operand) first, then `a`,
// and pushes `r`.
struct Sig {
  ValType a, b, r;  // operands (b may be Unknown for unary) and result
};

constexpr ValType I32 = ValType::I32, I64 = ValType::I64, F32 = ValType::F32, F64 = ValType::F64,
                  NONE = ValType::Unknown;

// Operand and result types of the numeric opcodes 0x45..0xC4.
Sig numeric_sig(std::uint8_t op) {
  // The ranges are tested in ascending order, so each `<=` test holds only for opcodes above the
  // previous range. Example: 0x6A passes every test up to 0x69 and lands in `op <= 0x78`, which
  // gives two I32 operands and an I32 result.
  if (op == 0x45) return {I32, NONE, I32};
  if (op <= 0x4F) return {I32, I32, I32};
  if (op == 0x50) return {I64, NONE, I32};
  if (op <= 0x5A) return {I64, I64, I32};
  if (op <= 0x60) return {F32, F32, I32};
  if (op <= 0x66) return {F64, F64, I32};
  if (op <= 0x69) return {I32, NONE, I32};
  if (op <= 0x78) return {I32, I32, I32};
  if (op <= 0x7B) return {I64, NONE, I64};
  if (op <= 0x8A) return {I64, I64, I64};
  if (op <= 0x91) return {F32, NONE, F32};
  if (op <= 0x98) return {F32, F32, F32};
  if (op <= 0x9F) return {F64, NONE, F64};
  if (op <= 0xA6) return {F64, F64, F64};
  switch (op) {
    case 0xA7:
      return {I64, NONE, I32};
    case 0xA8:
    case 0xA9:
      return {F32, NONE, I32};
    case 0xAA:
    case 0xAB:
      return {F64, NONE, I32};
    case 0xAC:
    case 0xAD:
      return {I32, NONE, I64};
    case 0xAE:
    case 0xAF:
      return {F32, NONE, I64};
    case 0xB0:
    case 0xB1:
      return {F64, NONE, I64};
    case 0xB2:
    case 0xB3:
      return {I32, NONE, F32};
    case 0xB4:
    case 0xB5:
      return {I64, NONE, F32};
    case 0xB6:
      return {F64, NONE, F32};
    case 0xB7:
    case 0xB8:
      return {I32, NONE, F64};
    case 0xB9:
    case 0xBA:
      return {I64, NONE, F64};
    case 0xBB:
      return {F32, NONE, F64};
    case 0xBC:
      return {F32, NONE, I32};
    case 0xBD:
      return {F64, NONE, I64};
    case 0xBE:
      return {I32, NONE, F32};
    case 0xBF:
      return {I64, NONE, F64};
    case 0xC0:
    case 0xC1:
      return {I32, NONE, I32};
    default:
      return {I64, NONE, I64};  // 0xC2..0xC4
  }
}

struct MemOp {
  ValType type;
  std::uint32_t max_align;  // log2 of the access width
  bool store;
};

// This is only reached for 0x28..0x3E, so the default stands for 0x3E alone. Example: 0x2C is a
// one-byte load into I32, so memarg rejects any alignment above 0.
MemOp mem_op(std::uint8_t op) {
  switch (op) {
    case 0x28:
      return {I32, 2, false};
    case 0x29:
      return {I64, 3, false};
    case 0x2A:
      return {F32, 2, false};
    case 0x2B:
      return {F64, 3, false};
    case 0x2C:
    case 0x2D:
      return {I32, 0, false};
    case 0x2E:
    case 0x2F:
      return {I32, 1, false};
    case 0x30:
    case 0x31:
      return {I64, 0, false};
    case 0x32:
    case 0x33:
      return {I64, 1, false};
    case 0x34:
    case 0x35:
      return {I64, 2, false};
    case 0x36:
      return {I32, 2, true};
    case 0x37:
      return {I64, 3, true};
    case 0x38:
      return {F32, 2, true};
    case 0x39:
      return {F64, 3, true};
    case 0x3A:
      return {I32, 0, true};
    case 0x3B:
      return {I32, 1, true};
    case 0x3C:
      return {I64, 0, true};
    case 0x3D:
      return {I64, 1, true};
    default:
      return {I64, 2, true};  // 0x3E
  }
}

// Else marks an If whose else arm has begun. Func is the outermost frame, closed by the body's
// final end.
enum class CtrlKind : std::uint8_t { Func, Block, Loop, If, Else };

// One open block. Pops never reach below `height`, except that once `unreachable` is set they
// yield Unknown there. `loop_pc` is the loop's fuel entry and the target of backward branches.
// `else_fixup` is the if's kBrUnless entry until else or end sets its target.
struct Ctrl {
  CtrlKind kind;
  std::uint32_t type_index;  // into the compiler's block-type table
  std::uint32_t height;      // operand height below the block's parameters
  bool unreachable = false;
  std::uint32_t loop_pc = 0;
  std::uint32_t else_fixup = UINT32_MAX;
  std::vector<std::uint32_t> fixups;  // stream entries whose `a` becomes the end position
};

class FunctionCompiler {
 public:
  // Holds references to the module, `refs` and `f`, and `type_` refers into m.types, so all of
  // them must outlive the compiler.
  FunctionCompiler(const Module& m, const std::vector<bool>& refs, Function& f)
      : m_(m), refs_(refs), f_(f), type_(m.types[f.type_index]) {}

  void run() {
    const auto* base = reinterpret_cast<const std::uint8_t*>(m_.bytes.data());
    Reader r(base + f_.body_offset, base + f_.body_offset + f_.body_size);
    // Locals are the parameters followed by the declared locals, so a local index reads locals_
    // directly.
    locals_ = type_.params;
    locals_.insert(locals_.end(), f_.locals.begin(), f_.locals.end());
    nlocals_ = static_cast<std::uint32_t>(locals_.size());
    // Block type 0 holds the function's results, so the Func frame's end checks them like any
    // block's.
    block_types_.push_back({{}, type_.results});
    ctrls_.push_back(Ctrl{CtrlKind::Func, 0, 0, false, 0, UINT32_MAX, {}});
    start_fuel();
    while (!ctrls_.empty()) step(r);
    // The body's last end pops the Func frame and stops the loop, so any bytes after it are an
    // error.
    if (!r.at_end()) fail("section size mismatch: operators after the function's end");
    f_.max_stack = max_height_;
  }

 private:
  // ---- operand stack -------------------------------------------------------------------
  void push(ValType t) {
    vals_.push_back(t);
    if (vals_.size() > max_height_) {
      max_height_ = static_cast<std::uint32_t>(vals_.size());
      if (max_height_ > MAX_FUNCTION_STACK) fail("function needs too deep an operand stack");
    }
  }
  ValType pop() {
    Ctrl& c = ctrls_.back();
    // The frame's height is a floor. Below it, an unreachable frame yields Unknown, which any
    // expected type accepts, while a reachable one underflows.
    if (vals_.size() == c.height) {
      if (c.unreachable) return ValType::Unknown;
      fail("type mismatch: operand stack underflow");
    }
    ValType t = vals_.back();
    vals_.pop_back();
    return t;
  }
  ValType pop(ValType expect) {
    ValType t = pop();
    if (t != expect && t != ValType::Unknown && expect != ValType::Unknown)
      fail(std::string("type mismatch: expected ") + type_name(expect) + ", found " + type_name(t));
    // A popped Unknown takes the expected type, so re-pushing the result restores a concrete type.
    return t == ValType::Unknown ? expect : t;
  }
  void pop_all(const std::vector<ValType>& ts) {
    // The last type is on top, so popping runs backwards. Example: for (i32, f64) the f64 goes
    // first.
    for (std::size_t i = ts.size(); i-- > 0;) pop(ts[i]);
  }
  void push_all(const std::vector<ValType>& ts) {
    for (ValType t : ts) push(t);
  }
  void set_unreachable() {
    Ctrl& c = ctrls_.back();
    // Operands above the frame's height are dropped. The frame stays open, and later pops below
    // its height give Unknown.
    vals_.resize(c.height);
    c.unreachable = true;
  }

  const std::vector<ValType>& label_types(const Ctrl& c) const {
    const FuncType& t = block_types_[c.type_index];
    // A branch to a loop restarts it and carries the loop's parameters; a branch to any other
    // block leaves it and carries its results.
    return c.kind == CtrlKind::Loop ? t.params : t.results;
  }

  // ---- emission ------------------------------------------------------------------------
  std::uint32_t pc() const { return static_cast<std::uint32_t>(f_.code.size()); }
  std::uint32_t emit(std::uint32_t op, std::uint32_t a = 0, std::uint64_t b = 0) {
    // Once the innermost frame is unreachable, `dead_` stays set until the next start_fuel, and
    // entries emitted meanwhile do not raise the open fuel entry's count in `a`.
    if (!ctrls_.empty() && ctrls_.back().unreachable) dead_ = true;
    f_.code.push_back({op, a, b});
    if (!dead_) f_.code[fuel_at_].a++;
    return pc() - 1;
  }
  // Every point a branch can land on (function start, loop head, else arm, block end) begins with
  // a kFuel entry, so that entry's `a` counts the live entries up to the next such point.
  void start_fuel() {
    dead_ = false;
    fuel_at_ = pc();
    f_.code.push_back({kFuel, 0, 0});
  }

  Ctrl& label(std::uint32_t depth) {
    if (depth >= ctrls_.size()) fail("unknown label");
    return ctrls_[ctrls_.size() - 1 - depth];
  }

  // A branch entry to label `depth`: target resolved now (loops) or at the block's end.
  void branch_entry(std::uint32_t op, std::uint32_t depth) {
    Ctrl& c = label(depth);
    // `b` packs the target height (locals plus the frame's operand floor) into its high 32 bits
    // and the label's arity into the low 32. Example: 2 locals, floor 1 and one result give (3 <<
    // 32) | 1. A loop's target is known now; any other target is patched when its block ends.
    std::uint64_t arity = label_types(c).size();
    std::uint64_t height = nlocals_ + c.height;
    std::uint32_t at = emit(op, 0, (height << 32) | arity);
    if (c.kind == CtrlKind::Loop)
      f_.code[at].a = c.loop_pc;
    else
      c.fixups.push_back(at);
  }

  std::uint32_t block_type(Reader& r) {
    // There are three encodings: 0x40 for no values, a single value type (a one-byte negative s33
    // with bit 0x40 set), or a non-negative type index. Each call appends a new entry, so every
    // block gets its own index.
    std::uint8_t b = r.peek();
    if (b == 0x40) {
      r.byte();
      block_types_.push_back({});
    } else if (b & 0x40) {  // a one-byte negative number: a value type
      block_types_.push_back({{}, {read_val_type(r)}});
    } else {
      std::int64_t idx = r.s33();
      if (idx < 0 || static_cast<std::uint64_t>(idx) >= m_.types.size()) fail("unknown type");
      block_types_.push_back(m_.types[static_cast<std::size_t>(idx)]);
    }
    return static_cast<std::uint32_t>(block_types_.size() - 1);
  }

  void push_ctrl(CtrlKind kind, std::uint32_t bt) {
    if (ctrls_.size() >= MAX_BLOCK_DEPTH) fail("blocks nested too deeply");
    const FuncType& t = block_types_[bt];
    // The parameters are popped before `height` is taken, so the floor sits below them. They are
    // then pushed again inside the new frame.
    pop_all(t.params);
    Ctrl c{kind, bt, static_cast<std::uint32_t>(vals_.size()), false, 0, UINT32_MAX, {}};
    ctrls_.push_back(std::move(c));
    push_all(t.params);
  }

  // Checks the block's results and leaves exactly them above the block's height.
  void check_end_of_block() {
    Ctrl& c = ctrls_.back();
    pop_all(block_types_[c.type_index].results);
    if (vals_.size() != c.height) fail("type mismatch: values left on the stack at block end");
  }

  std::uint32_t memarg(Reader& r, std::uint32_t max_align, std::uint64_t& offset) {
    // An alignment field of 64 or more is treated as a request for multiple memories. The
    // alignment is a log2 and is checked against the access width.
    std::uint32_t align = r.u32();
    if (align >= 64) unsupported_feature("multiple memories");
    offset = r.u32();
    if (m_.all_memories.empty()) fail("unknown memory 0");
    if (align > max_align) fail("alignment must not be larger than natural");
    return align;
  }

  void need_memory() {
    if (m_.all_memories.empty()) fail("unknown memory 0");
  }
  void zero_byte(Reader& r) {
    if (r.byte() != 0) fail("zero byte expected");
  }
  const TableType& table(std::uint32_t i) {
    if (i >= m_.all_tables.size()) fail("unknown table " + std::to_string(i));
    return m_.all_tables[i];
  }
  void need_data(std::uint32_t i) {
    // memory.init and data.drop are valid only when the module has a data count section, and `i`
    // must be below that count.
    if (!m_.data_count) fail("data count section required");
    if (i >= *m_.data_count) fail("unknown data segment " + std::to_string(i));
  }
  const ElemSegment& elem(std::uint32_t i) {
    if (i >= m_.elems.size()) fail("unknown elem segment " + std::to_string(i));
    return m_.elems[i];
  }
  std::uint32_t local(std::uint32_t i) {
    if (i >= nlocals_) fail("unknown local " + std::to_string(i));
    return i;
  }

  void step(Reader& r) {
    std::uint8_t op = r.byte();
    if (op >= 0x45 && op <= 0xC4) {
      Sig s = numeric_sig(op);
      if (s.b != NONE) pop(s.b);
      pop(s.a);
      push(s.r);
      emit(op);
      return;
    }
    if (op >= 0x28 && op <= 0x3E) {
      MemOp mo = mem_op(op);
      std::uint64_t offset;
      memarg(r, mo.max_align, offset);
      // A store pops the value, then the address below it. A load pops the address and pushes the
      // loaded type. The static offset travels in `b`.
      if (mo.store) {
        pop(mo.type);
        pop(I32);
      } else {
        pop(I32);
        push(mo.type);
      }
      emit(op, 0, offset);
      return;
    }
    switch (op) {
      case 0x00:
        // The trap is emitted before the frame turns unreachable, so the trap entry itself is
        // counted in the fuel entry.
        emit(kUnreachable);
        set_unreachable();
        break;
      case 0x01:
        break;
      case 0x02:
        push_ctrl(CtrlKind::Block, block_type(r));
        break;
      case 0x03: {
        push_ctrl(CtrlKind::Loop, block_type(r));
        // The loop's fuel entry is opened after the frame exists, so every backward branch lands
        // on it.
        start_fuel();
        ctrls_.back().loop_pc = fuel_at_;
        break;
      }
      case 0x04: {
        std::uint32_t bt = block_type(r);
        // The condition sits above the block parameters, so it is popped before push_ctrl takes
        // the frame height. The kBrUnless target is set at else or, when there is no else, at end.
        pop(I32);
        push_ctrl(CtrlKind::If, bt);
        ctrls_.back().else_fixup = emit(kBrUnless);
        break;
      }
      case 0x05: {
        Ctrl& c = ctrls_.back();
        if (c.kind != CtrlKind::If) fail("else without matching if");
        // The then-arm's results are checked, and a jump over the else arm joins the block's
        // fixups. The else arm starts at a new fuel entry, which becomes the kBrUnless target.
        // Clearing else_fixup stops end from patching it again, and the parameters are pushed for
        // the new arm.
        check_end_of_block();
        c.fixups.push_back(emit(kJump));
        c.kind = CtrlKind::Else;
        c.unreachable = false;
        start_fuel();
        f_.code[c.else_fixup].a = fuel_at_;
        c.else_fixup = UINT32_MAX;
        push_all(block_types_[c.type_index].params);
        break;
      }
      case 0x0B: {
        Ctrl& c = ctrls_.back();
        // Without an else, a false condition passes the parameters straight through, so they must
        // equal the results.
        if (c.kind == CtrlKind::If &&
            block_types_[c.type_index].params != block_types_[c.type_index].results)
          fail("type mismatch: if without else must not change the stack");
        check_end_of_block();
        if (c.kind == CtrlKind::Func) {
          // Branches to the function label were queued as fixups, and they now target this return
          // entry.
          std::uint32_t ret = emit(kReturn, static_cast<std::uint32_t>(type_.results.size()));
          for (std::uint32_t at : c.fixups) f_.code[at].a = ret;
          ctrls_.pop_back();
          return;
        }
        // The frame is moved out before the pop so that its fixups survive. The fuel entry opened
        // next is the block's end target, and the block's results are pushed into the enclosing
        // frame.
        Ctrl done = std::move(c);
        ctrls_.pop_back();
        start_fuel();
        std::uint32_t end = fuel_at_;
        for (std::uint32_t at : done.fixups) f_.code[at].a = end;
        if (done.else_fixup != UINT32_MAX) f_.code[done.else_fixup].a = end;
        push_all(block_types_[done.type_index].results);
        break;
      }
      case 0x0C: {
        std::uint32_t depth = r.u32();
        pop_all(label_types(label(depth)));
        branch_entry(kBr, depth);
        set_unreachable();
        break;
      }
      case 0x0D: {
        std::uint32_t depth = r.u32();
        pop(I32);
        const auto& ts = label_types(label(depth));
        // br_if keeps the label's operands on the fall-through path, so they are popped and pushed
        // back. This also turns an Unknown into the label's type.
        pop_all(ts);
        push_all(ts);
        branch_entry(kBrIf, depth);
        break;
      }
      case 0x0E: {
        std::uint32_t n = r.u32();
        // Each depth takes at least one byte, so an `n` above the remaining bytes cannot be met.
        // This bounds the vector before it is allocated.
        if (n > MAX_BR_TABLE_SIZE || n > r.remaining()) fail("br_table too large");
        std::vector<std::uint32_t> depths(n + 1);
        for (std::uint32_t i = 0; i <= n; ++i) depths[i] = r.u32();
        pop(I32);
        std::size_t arity = label_types(label(depths[n])).size();
        // Every target is checked against the same operands. They are popped and pushed back each
        // round, so the stack is unchanged between targets.
        for (std::uint32_t i = 0; i <= n; ++i) {
          const auto ts = label_types(label(depths[i]));
          if (ts.size() != arity) fail("type mismatch: br_table labels differ in arity");
          // Each target must accept the operands; unreachable code may have any of them.
          std::vector<ValType> popped;
          for (std::size_t k = ts.size(); k-- > 0;) {
            ValType t = pop();
            if (t != ts[k] && t != ValType::Unknown) fail("type mismatch in br_table target");
            popped.push_back(t);
          }
          for (std::size_t k = popped.size(); k-- > 0;) push(popped[k]);
        }
        pop_all(label_types(label(depths[n])));
        // kBrTable holds `n` in `a` and is followed by n + 1 kBr entries, one per target, with the
        // default last. Example: two labels and a default give three kBr entries.
        emit(kBrTable, n);
        for (std::uint32_t i = 0; i <= n; ++i) branch_entry(kBr, depths[i]);
        set_unreachable();
        break;
      }
      case 0x0F:
        pop_all(type_.results);
        emit(kReturn, static_cast<std::uint32_t>(type_.results.size()));
        set_unreachable();
        break;
      case 0x10: {
        std::uint32_t fi = r.u32();
        // `fi` indexes func_types, which gives each function's index into m_.types.
        if (fi >= m_.func_types.size()) fail("unknown function " + std::to_string(fi));
        const FuncType& t = m_.types[m_.func_types[fi]];
        pop_all(t.params);
        push_all(t.results);
        emit(kCall, fi);
        break;
      }
      case 0x11: {
        std::uint32_t ti = r.u32();
        // The type index comes before the table index. The I32 table index is on top of the
        // arguments, so it is popped first.
        std::uint32_t tab = r.u32();
        if (table(tab).elem != ValType::FuncRef)
          fail("type mismatch: call_indirect needs a funcref table");
        if (ti >= m_.types.size()) fail("unknown type");
        pop(I32);
        const FuncType& t = m_.types[ti];
        pop_all(t.params);
        push_all(t.results);
        emit(kCallIndirect, ti, tab);
        break;
      }
      case 0x12:
      case 0x13:
        unsupported_feature("tail calls");
      case 0x06:
      case 0x07:
      case 0x08:
      case 0x09:
      case 0x0A:
      case 0x18:
      case 0x19:
        unsupported_feature("exception handling");
      case 0x14:
      case 0x15:
      case 0xD3:
      case 0xD4:
      case 0xD5:
      case 0xD6:
        unsupported_feature("typed function references");
      case 0x1A:
        pop();
        emit(kDrop);
        break;
      case 0x1B: {
        pop(I32);
        ValType t1 = pop();
        ValType t2 = pop();
        // Untyped select takes only numeric operands of one type. When one side is Unknown, the
        // result takes the other side's type.
        if (is_ref(t1) || is_ref(t2)) fail("type mismatch: select without type needs numbers");
        if (t1 != t2 && t1 != ValType::Unknown && t2 != ValType::Unknown)
          fail("type mismatch: select operands differ");
        push(t1 == ValType::Unknown ? t2 : t1);
        emit(kSelect);
        break;
      }
      case 0x1C: {
        std::uint32_t n = r.u32();
        // Typed select lists exactly one result type, and both operands must have that type.
        if (n != 1) fail("invalid result arity");
        ValType t = read_val_type(r);
        pop(I32);
        pop(t);
        pop(t);
        push(t);
        emit(kSelect);
        break;
      }
      case 0x20: {
        std::uint32_t i = local(r.u32());
        push(locals_[i]);
        emit(kLocalGet, i);
        break;
      }
      case 0x21: {
        std::uint32_t i = local(r.u32());
        pop(locals_[i]);
        emit(kLocalSet, i);
        break;
      }
      case 0x22: {
        std::uint32_t i = local(r.u32());
        pop(locals_[i]);
        push(locals_[i]);
        emit(kLocalTee, i);
        break;
      }
      case 0x23: {
        std::uint32_t i = r.u32();
        if (i >= m_.all_globals.size()) fail("unknown global " + std::to_string(i));
        push(m_.all_globals[i].type);
        emit(kGlobalGet, i);
        break;
      }
      case 0x24: {
        std::uint32_t i = r.u32();
        if (i >= m_.all_globals.size()) fail("unknown global " + std::to_string(i));
        if (!m_.all_globals[i].mut) fail("global is immutable");
        pop(m_.all_globals[i].type);
        emit(kGlobalSet, i);
        break;
      }
      case 0x25: {
        std::uint32_t t = r.u32();
        ValType et = table(t).elem;
        pop(I32);
        push(et);
        emit(kTableGet, t);
        break;
      }
      case 0x26: {
        std::uint32_t t = r.u32();
        ValType et = table(t).elem;
        pop(et);
        pop(I32);
        emit(kTableSet, t);
        break;
      }
      case 0x3F:
        zero_byte(r);
        need_memory();
        push(I32);
        emit(kMemorySize);
        break;
      case 0x40:
        zero_byte(r);
        need_memory();
        pop(I32);
        push(I32);
        emit(kMemoryGrow);
        break;
      case 0x41:
        push(I32);
        // The s32 is cast to 32 bits before widening, so `b` holds its zero-extended bit pattern.
        // Example: -1 becomes 0xFFFFFFFF, while an i64 const of -1 fills all 64 bits.
        emit(kConst, 0, static_cast<std::uint32_t>(r.s32()));
        break;
      case 0x42:
        push(I64);
        emit(kConst, 0, static_cast<std::uint64_t>(r.s64()));
        break;
      case 0x43:
        push(F32);
        emit(kConst, 0, r.f32_bits());
        break;
      case 0x44:
        push(F64);
        emit(kConst, 0, r.f64_bits());
        break;
      case 0xD0: {
        std::uint8_t b = r.byte();
        // Only these two bytes are accepted. The byte is cast straight to ValType, and the null
        // reference is emitted as constant 0.
        if (b != 0x70 && b != 0x6F) fail("malformed reference type");
        push(static_cast<ValType>(b));
        emit(kConst, 0, 0);
        break;
      }
      case 0xD1: {
        ValType t = pop();
        if (!is_ref(t) && t != ValType::Unknown)
          fail("type mismatch: ref.is_null needs a reference");
        push(I32);
        emit(kRefIsNull);
        break;
      }
      case 0xD2: {
        std::uint32_t fi = r.u32();
        if (fi >= m_.func_types.size()) fail("unknown function " + std::to_string(fi));
        // Only functions marked in `refs_` may be named here.
        if (!refs_[fi]) fail("undeclared function reference");
        push(ValType::FuncRef);
        emit(kRefFunc, fi);
        break;
      }
      case 0xFC:
        step_fc(r);
        break;
      case 0xFD:
        unsupported_feature("SIMD");
      case 0xFE:
        unsupported_feature("threads (atomics)");
      case 0xFB:
        unsupported_feature("garbage collection");
      default:
        fail("illegal opcode " + std::to_string(op));
    }
  }

  void step_fc(Reader& r) {
    // The sub-opcode is read as a u32. Cases that break share the final kFcBase + sub entry; cases
    // that return emit their own entry with segment or table operands.
    std::uint32_t sub = r.u32();
    switch (sub) {
      case 0:
      case 1:
        // Sub-opcodes 0..7 pop a float and push an integer, each with the widths shown.
        pop(F32);
        push(I32);
        break;
      case 2:
      case 3:
        pop(F64);
        push(I32);
        break;
      case 4:
      case 5:
        pop(F32);
        push(I64);
        break;
      case 6:
      case 7:
        pop(F64);
        push(I64);
        break;
      case 8: {
        std::uint32_t seg = r.u32();
        zero_byte(r);
        need_memory();
        need_data(seg);
        pop(I32);
        pop(I32);
        pop(I32);
        emit(kMemoryInit, seg);
        return;
      }
      case 9: {
        std::uint32_t seg = r.u32();
        need_data(seg);
        emit(kDataDrop, seg);
        return;
      }
      case 10:
        zero_byte(r);
        zero_byte(r);
        need_memory();
        pop(I32);
        pop(I32);
        pop(I32);
        break;
      case 11:
        zero_byte(r);
        need_memory();
        pop(I32);
        pop(I32);
        pop(I32);
        break;
      case 12: {
        std::uint32_t seg = r.u32();
        // The segment index comes before the table index, and the table's element type must equal
        // the segment's.
        std::uint32_t t = r.u32();
        if (table(t).elem != elem(seg).type) fail("type mismatch: table.init element types differ");
        pop(I32);
        pop(I32);
        pop(I32);
        emit(kTableInit, seg, t);
        return;
      }
      case 13: {
        std::uint32_t seg = r.u32();
        elem(seg);
        emit(kElemDrop, seg);
        return;
      }
      case 14: {
        std::uint32_t dst = r.u32();
        std::uint32_t src = r.u32();
        if (table(dst).elem != table(src).elem)
          fail("type mismatch: table.copy element types differ");
        pop(I32);
        pop(I32);
        pop(I32);
        emit(kTableCopy, dst, src);
        return;
      }
      case 15: {
        std::uint32_t t = r.u32();
        ValType et = table(t).elem;
        // table.grow pops the count, then the initial value, and pushes an I32.
        pop(I32);
        pop(et);
        push(I32);
        emit(kTableGrow, t);
        return;
      }
      case 16: {
        std::uint32_t t = r.u32();
        table(t);
        push(I32);
        emit(kTableSize, t);
        return;
      }
      case 17: {
        std::uint32_t t = r.u32();
        ValType et = table(t).elem;
        // table.fill pops the count, then the value, then the start index.
        pop(I32);
        pop(et);
        pop(I32);
        emit(kTableFill, t);
        return;
      }
      default:
        fail("illegal opcode 0xfc " + std::to_string(sub));
    }
    emit(kFcBase + sub);
  }

  const Module& m_;
  const std::vector<bool>& refs_;
  Function& f_;
  const FuncType& type_;
  std::vector<ValType> locals_;
  std::uint32_t nlocals_ = 0;
  std::vector<ValType> vals_;
  std::vector<Ctrl> ctrls_;
  // Index 0 is the function's own type, and each block appends one more entry.
  std::vector<FuncType> block_types_;
  std::uint32_t max_height_ = 0;
  std::uint32_t fuel_at_ = 0;
  bool dead_ = false;
};

}  // namespace

void compile_functions(Module& m, const std::vector<bool>& refs) {
  // Each function is compiled on its own, writing its code and max_stack in place, and `refs` is
  // shared by all of them.
  for (Function& f : m.functions) {
    FunctionCompiler(m, refs, f).run();
  }
}

}  // namespace kivo::wasm
