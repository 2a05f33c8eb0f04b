// The execution loop. Wasm calls push a `Frame` and continue in the same loop, so the native
// stack does not grow with the wasm call depth; depth and value-stack use are bounded instead.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "wasm/compiler.hpp"
#include "wasm/instance.hpp"
#include "wasm/traps.hpp"

namespace kivo::wasm {

namespace {

// Reads a T from possibly unaligned bytes; memcpy avoids aliasing and alignment problems. Wasm
// memory is little-endian, so this assumes a little-endian host.
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
// Writes a T to possibly unaligned bytes with the same byte order as load.
template <class T>
void store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Values live on the stack as 64-bit slots. An f32 occupies the low 32 bits, and the upper bits
// are ignored here.
inline float f32(std::uint64_t bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
}
inline double f64(std::uint64_t bits) {
  return std::bit_cast<double>(bits);
}
// The result is zero-extended into the slot, so an f32 slot always has its upper 32 bits clear.
inline std::uint64_t b32(float v) {
  return std::bit_cast<std::uint32_t>(v);
}
inline std::uint64_t b64(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

// min/max: NaN if either operand is NaN (propagated through an arithmetic operation so that it is
// quiet), and -0 below +0.
template <class F>
F fmin_wasm(F a, F b) {
  // Equal operands can differ only in the sign of zero. For example, fmin(+0, -0) sees that a has
  // no sign bit and returns b, which is -0.
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <class F>
F fmax_wasm(F a, F b) {
  // Mirror of fmin_wasm. For example, fmax(-0, +0) sees the sign bit on a and returns b, which is
  // +0.
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Rounding functions of the C library may pass a signalling NaN through unchanged; wasm wants
// an arithmetic (quiet) NaN, which an addition produces.
template <class F, class Op>
F rounded(F a, Op op) {
  return std::isnan(a) ? a + a : op(a);
}

// Float to integer truncation: `lo` and `hi` are the exclusive bounds of values that fit.
template <class I, class F>
const char* trunc_checked(F x, F lo, F hi, I& out) {
  // NaN is the only case reported as an invalid conversion. Every other out-of-range input is an
  // overflow.
  if (std::isnan(x)) return kTrapInvalidConversion;
  // Written as a negated conjunction so that infinities fail as well. With bounds (-1.0,
  // 4294967296.0), -0.5 passes and truncates to 0, while 4294967296.0 itself fails.
  if (!(x > lo && x < hi)) return kTrapOverflow;
  out = static_cast<I>(x);
  return nullptr;
}
template <class I, class F>
I trunc_sat(F x) {
  // Saturating conversions never trap. NaN becomes 0, and values at or beyond either end clamp to
  // that end.
  if (std::isnan(x)) return 0;
  if (x <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (x >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

}  // namespace

// Runs wasm code against one Store. It holds no state besides the store reference, so each invoke
// builds a fresh one.
class Machine {
 public:
  explicit Machine(Store& s) : s_(s) {}

  const char* run(FuncInst* entry, std::span<const std::uint64_t> args,
                  std::vector<std::uint64_t>& results) {
    // The value stack is allocated once per store and left uninitialized. enter zeroes the locals
    // it needs, and every other slot is written before it is read.
    if (!s_.stack_) s_.stack_ = std::make_unique_for_overwrite<std::uint64_t[]>(MAX_VALUE_STACK);
    // One run at a time per store: host functions do not call back into wasm.
    std::uint64_t* base = s_.stack_.get();
    std::uint64_t* limit = s_.stack_.get() + MAX_VALUE_STACK;
    // The entry's arguments are copied to the bottom of the stack, so the entry frame's fp equals
    // base.
    if (args.size() > static_cast<std::size_t>(limit - base)) return kTrapCallStack;
    std::copy(args.begin(), args.end(), base);
    std::uint64_t* sp = base + args.size();
    // A successful run pops every frame it pushed. A trap can leave frames behind, so the list is
    // cut back to its size at entry.
    std::size_t frames_at_entry = s_.frames_.size();
    const char* trap = execute(entry, sp, limit);
    if (trap) {
      s_.frames_.resize(frames_at_entry);
      return trap;
    }
    // Results end up at base. The entry's kReturn moves them to fp, which is base, and a host
    // entry writes them over its arguments at base.
    results.assign(base, base + entry->type.results.size());
    return nullptr;
  }

 private:
  // Host arguments are the top np stack slots. Results go into a separate buffer so that the host
  // never sees them overlap its arguments. The results are then copied over the arguments. For
  // example, with np=2 and nr=1, sp ends one slot lower than before.
  const char* call_host(FuncInst* f, std::uint64_t*& sp) {
    std::size_t np = f->type.params.size(), nr = f->type.results.size();
    // Up to 16 results fit in this local buffer without allocating. Larger counts use the vector.
    std::uint64_t out[16];
    std::vector<std::uint64_t> big;
    std::uint64_t* res = out;
    if (nr > 16) {
      big.resize(nr);
      res = big.data();
    }
    std::uint64_t* args = sp - np;
    if (const char* trap = f->host({args, np}, {res, nr})) return trap;
    std::copy(res, res + nr, args);
    sp = args + nr;
    return nullptr;
  }

  const char* execute(FuncInst* entry, std::uint64_t* sp, std::uint64_t* limit);

  Store& s_;
};

const char* Machine::execute(FuncInst* entry, std::uint64_t* sp, std::uint64_t* const limit) {
  // A host function called directly as the entry needs no frame and no fuel bookkeeping.
  if (!entry->code) return call_host(entry, sp);

  std::vector<Frame>& frames = s_.frames_;
  // Fuel is kept in a local while running. It is written back to the store before each host call,
  // which may read or change it, and at finish.
  std::uint64_t fuel = s_.fuel;
  // The interrupt check is asked each time the fuel falls below this level; 0 means never.
  const auto next_poll = [&] {
    // No poll is ever needed when there is no interrupt callback or when too little fuel is left.
    // With fuel at 10 intervals, poll_below becomes 9 intervals.
    if (s_.interrupt.poll == nullptr || fuel <= FUEL_PER_INTERRUPT_POLL) return std::uint64_t{0};
    return fuel - FUEL_PER_INTERRUPT_POLL;
  };
  std::uint64_t poll_below = next_poll();
  FuncInst* func = nullptr;
  Instance* inst = nullptr;
  const Ins* code = nullptr;
  const Ins* pc = nullptr;
  std::uint64_t* fp = nullptr;
  std::uint8_t* mem = nullptr;
  std::uint64_t mem_size = 0;
  const char* trap = nullptr;

// Every trap leaves through finish, so the fuel always gets written back to the store.
#define TRAP(msg) \
  do {            \
    trap = (msg); \
    goto finish;  \
  } while (0)

  // Caches the current instance's memory base and size. Without a memory the size is 0, so every
  // access fails its bounds check.
  auto reload_memory = [&] {
    MemoryInst* m = inst->memory;
    mem = m ? m->data() : nullptr;
    mem_size = m ? m->size() : 0;
  };

  // Enters wasm function `f` whose arguments are on top of the stack.
  auto enter = [&](FuncInst* f) -> const char* {
    // The depth check comes before any slot is touched, so an overflowing call leaves the stack
    // unchanged.
    if (frames.size() >= MAX_CALL_DEPTH) return kTrapCallStack;
    const Function& fn = *f->code;
    // The arguments already on the stack become the first locals of the new frame. No copying is
    // needed.
    std::uint64_t* new_fp = sp - f->type.params.size();
    std::size_t nl = fn.locals.size();
    // Space is reserved for the declared locals, the deepest operand stack the function can reach,
    // and one extra slot. This is why no single instruction checks for stack overflow.
    if (static_cast<std::size_t>(limit - sp) < nl + fn.max_stack + 1) return kTrapCallStack;
    std::memset(sp, 0, nl * sizeof(std::uint64_t));
    // The caller's pc, fp and func are saved. For the entry call all three are null, and that null
    // return_pc tells kReturn to end the run.
    frames.push_back({pc, fp, func});
    func = f;
    inst = f->instance;
    code = fn.code.data();
    pc = code;
    fp = new_fp;
    sp = new_fp + f->type.params.size() + nl;
    return nullptr;
  };

  // Calls any function (wasm or host) whose arguments are on top of the stack.
  auto call = [&](FuncInst* f) -> const char* {
    // A host function may grow memory or change fuel. The local fuel is therefore synced in both
    // directions around the call.
    if (!f->code) {
      s_.fuel = fuel;
      const char* t = call_host(f, sp);
      fuel = s_.fuel;
      return t;
    }
    return enter(f);
  };

  // Keeps the entry frame's saved return_pc null. kReturn depends on that as the end-of-run
  // marker.
  pc = nullptr;
  if ((trap = enter(entry))) goto finish;
  reload_memory();

  for (;;) {
    const Ins& in = *pc++;
    switch (in.op) {
      case kUnreachable:
        TRAP(kTrapUnreachable);
      // The compiler places these charges with in.a as the cost of the code that follows. When the
      // remaining fuel is too small, it is set to 0 rather than left partly spent.
      case kFuel:
        if (fuel < in.a) {
          fuel = 0;
          TRAP(kTrapFuel);
        }
        fuel -= in.a;
        // The interrupt callback is asked only when fuel crosses poll_below. This keeps it off the
        // hot path. poll_below then moves down one more interval.
        if (fuel < poll_below) [[unlikely]] {
          if (s_.interrupt.requested()) {
            s_.interrupted = true;
            TRAP(kTrapInterrupted);
          }
          poll_below = next_poll();
        }
        break;
      case kBrUnless:
        // Pops an i32 condition and jumps to in.a only when the condition is zero.
        if (static_cast<std::uint32_t>(*--sp) == 0) pc = code + in.a;
        break;
      case kJump:
        pc = code + in.a;
        break;
      case kBrIf:
        // Pops the condition. Zero falls through to the next instruction, and nonzero takes the
        // branch below.
        if (static_cast<std::uint32_t>(*--sp) == 0) break;
        [[fallthrough]];
      case kBr: {
        // in.b packs two values: the high 32 bits hold the target's stack height relative to fp,
        // and the low 32 bits hold the number of values the branch carries. For example, with
        // dst=fp+3, arity 1 and sp=fp+7, fp[6] moves to fp[3] and sp becomes fp+4.
        std::uint64_t* dst = fp + (in.b >> 32);
        std::uint32_t arity = static_cast<std::uint32_t>(in.b);
        if (dst != sp - arity) std::memmove(dst, sp - arity, arity * sizeof(std::uint64_t));
        sp = dst + arity;
        pc = code + in.a;
        break;
      }
      case kBrTable: {
        std::uint32_t i = static_cast<std::uint32_t>(*--sp);
        // The table entries follow this instruction as pc[0..in.a]. Any index past the last entry
        // selects the default, pc[in.a]. For example, with in.a=3, index 9 uses pc[3].
        if (i > in.a) i = in.a;
        const Ins& e = pc[i];
        std::uint64_t* dst = fp + (e.b >> 32);
        std::uint32_t arity = static_cast<std::uint32_t>(e.b);
        if (dst != sp - arity) std::memmove(dst, sp - arity, arity * sizeof(std::uint64_t));
        sp = dst + arity;
        pc = code + e.a;
        break;
      }
      case kReturn: {
        std::uint32_t arity = in.a;
        // Results move to fp, where the callee's arguments started. In the caller they therefore
        // replace the arguments, just as a call expects.
        if (fp != sp - arity) std::memmove(fp, sp - arity, arity * sizeof(std::uint64_t));
        sp = fp + arity;
        Frame fr = frames.back();
        frames.pop_back();
        // A null return_pc comes only from the entry frame. The results now sit at base, and run
        // reads them from there.
        if (!fr.return_pc) goto finish;
        Instance* old = inst;
        pc = fr.return_pc;
        fp = fr.fp;
        func = fr.func;
        inst = func->instance;
        code = func->code->code.data();
        // The cached memory is reloaded only when control returns to a different instance.
        if (inst != old) reload_memory();
        break;
      }
      case kCall: {
        FuncInst* f = inst->funcs[in.a];
        Instance* old = inst;
        if ((trap = call(f))) goto finish;
        // Memory is reloaded if the callee belongs to another instance, or if it was a host
        // function, which could have grown this memory.
        if (inst != old || !f->code) reload_memory();
        break;
      }
      case kCallIndirect: {
        // in.b is the table index and in.a the expected type index in this module.
        TableInst* t = inst->tables[in.b];
        std::uint32_t i = static_cast<std::uint32_t>(*--sp);
        // The checks run in order: index in range, then entry non-null, then signature. Each
        // failure has its own trap.
        if (i >= t->elems.size()) TRAP(kTrapUndefinedElement);
        FuncInst* f = ref_func(t->elems[i]);
        if (!f) TRAP(kTrapUninitializedElement);
        const FuncType& want = inst->module->types[in.a];
        // Types are compared structurally by parameter and result lists, so identical signatures
        // from different modules match.
        if (f->type.params != want.params || f->type.results != want.results)
          TRAP(kTrapIndirectType);
        Instance* old = inst;
        if ((trap = call(f))) goto finish;
        if (inst != old || !f->code) reload_memory();
        break;
      }
      case kDrop:
        --sp;
        break;
      case kSelect: {
        // The stack holds v1, v2 and the condition. After popping two slots, sp[-1] is v1 and
        // sp[0] is v2, and a zero condition replaces v1 with v2.
        std::uint32_t c = static_cast<std::uint32_t>(sp[-1]);
        sp -= 2;
        if (!c) sp[-1] = sp[0];
        break;
      }
      case kLocalGet:
        *sp++ = fp[in.a];
        break;
      case kLocalSet:
        fp[in.a] = *--sp;
        break;
      case kLocalTee:
        fp[in.a] = sp[-1];
        break;
      case kGlobalGet:
        *sp++ = inst->globals[in.a]->value;
        break;
      case kGlobalSet:
        inst->globals[in.a]->value = *--sp;
        break;
      case kTableGet: {
        TableInst* t = inst->tables[in.a];
        std::uint32_t i = static_cast<std::uint32_t>(sp[-1]);
        if (i >= t->elems.size()) TRAP(kTrapTableBounds);
        sp[-1] = t->elems[i];
        break;
      }
      case kTableSet: {
        TableInst* t = inst->tables[in.a];
        std::uint32_t i = static_cast<std::uint32_t>(sp[-2]);
        if (i >= t->elems.size()) TRAP(kTrapTableBounds);
        t->elems[i] = sp[-1];
        sp -= 2;
        break;
      }

// The 32-bit address plus the offset in in.b is summed in 64 bits, so it cannot wrap. For example,
// address 0xFFFFFFFF with offset 4 gives 0x100000003, which fails the bounds check.
#define LOAD(OP, T, CONV)                                         \
  case OP: {                                                      \
    std::uint64_t ea = static_cast<std::uint32_t>(sp[-1]) + in.b; \
    if (ea + sizeof(T) > mem_size) TRAP(kTrapMemoryBounds);       \
    sp[-1] = CONV(load<T>(mem + ea));                             \
    break;                                                        \
  }
// Narrow stores keep only the low bytes through static_cast<T>. For example, an i64.store8 of
// 0x1234 writes 0x34.
#define STORE(OP, T)                                              \
  case OP: {                                                      \
    std::uint64_t ea = static_cast<std::uint32_t>(sp[-2]) + in.b; \
    if (ea + sizeof(T) > mem_size) TRAP(kTrapMemoryBounds);       \
    store<T>(mem + ea, static_cast<T>(sp[-1]));                   \
    sp -= 2;                                                      \
    break;                                                        \
  }
// Conversions used by the load cases. U32 sign-extends narrow signed loads to 32 bits for i32
// results, and S64 extends them to 64 bits for i64 results.
#define U32(x) static_cast<std::uint64_t>(static_cast<std::uint32_t>(x))
#define S64(x) static_cast<std::uint64_t>(static_cast<std::int64_t>(x))
#define U64(x) static_cast<std::uint64_t>(x)
        // The cases use the standard wasm opcodes 0x28 to 0x35. Float loads read unsigned integers
        // of the same width because values are kept as bits.
        LOAD(0x28, std::uint32_t, U64)
        LOAD(0x29, std::uint64_t, U64)
        LOAD(0x2A, std::uint32_t, U64)
        LOAD(0x2B, std::uint64_t, U64)
        LOAD(0x2C, std::int8_t, U32)
        LOAD(0x2D, std::uint8_t, U64)
        LOAD(0x2E, std::int16_t, U32)
        LOAD(0x2F, std::uint16_t, U64)
        LOAD(0x30, std::int8_t, S64)
        LOAD(0x31, std::uint8_t, U64)
        LOAD(0x32, std::int16_t, S64)
        LOAD(0x33, std::uint16_t, U64)
        LOAD(0x34, std::int32_t, S64)
        LOAD(0x35, std::uint32_t, U64)
        STORE(0x36, std::uint32_t)
        STORE(0x37, std::uint64_t)
        STORE(0x38, std::uint32_t)
        STORE(0x39, std::uint64_t)
        STORE(0x3A, std::uint8_t)
        STORE(0x3B, std::uint16_t)
        STORE(0x3C, std::uint8_t)
        STORE(0x3D, std::uint16_t)
        STORE(0x3E, std::uint32_t)
#undef LOAD
#undef STORE

      case kMemorySize:
        *sp++ = inst->memory->pages();
        // memory.size pushes the page count of this instance's memory.
        break;
      case kMemoryGrow: {
        std::uint32_t delta = static_cast<std::uint32_t>(sp[-1]);
        // Growing costs fuel in proportion to the bytes added. The fuel check comes first, so a
        // request the fuel could never cover fails with -1 and grows nothing.
        std::uint64_t cost = std::uint64_t{delta} * (WASM_PAGE_SIZE / BYTES_PER_FUEL);
        if (fuel < cost) {
          sp[-1] = U32(-1);  // more than the remaining fuel could ever touch
          break;
        }
        std::int32_t old = inst->memory->grow(delta);
        // Fuel is charged only when the grow succeeds.
        if (old >= 0) fuel -= cost;
        sp[-1] = U32(old);
        // The base address stays fixed because the space is reserved up front. mem_size must still
        // be refreshed, or accesses to the new pages would fail the bounds check.
        reload_memory();
        break;
      }
      case kConst:
        *sp++ = in.b;
        break;

// Binary operators pop b, which is on top, and then a. The result replaces a in place, so sp drops
// by one.
#define I32_BIN(OP, EXPR)                                 \
  case OP: {                                              \
    std::uint32_t b = static_cast<std::uint32_t>(sp[-1]); \
    std::uint32_t a = static_cast<std::uint32_t>(sp[-2]); \
    --sp;                                                 \
    sp[-1] = U32(EXPR);                                   \
    break;                                                \
  }
#define I64_BIN(OP, EXPR)     \
  case OP: {                  \
    std::uint64_t b = sp[-1]; \
    std::uint64_t a = sp[-2]; \
    --sp;                     \
    sp[-1] = U64(EXPR);       \
    break;                    \
  }
#define F32_BIN(OP, EXPR, WRAP) \
  case OP: {                    \
    float b = f32(sp[-1]);      \
    float a = f32(sp[-2]);      \
    --sp;                       \
    sp[-1] = WRAP(EXPR);        \
    break;                      \
  }
#define F64_BIN(OP, EXPR, WRAP) \
  case OP: {                    \
    double b = f64(sp[-1]);     \
    double a = f64(sp[-2]);     \
    --sp;                       \
    sp[-1] = WRAP(EXPR);        \
    break;                      \
  }
// Unary operators convert the top slot with IN and overwrite it with the result.
#define UN(OP, IN, EXPR) \
  case OP: {             \
    auto a = IN(sp[-1]); \
    sp[-1] = EXPR;       \
    break;               \
  }
#define I32V(x) static_cast<std::uint32_t>(x)
#define BOOL(x) static_cast<std::uint64_t>((x) ? 1 : 0)
#define SI32(x) static_cast<std::int32_t>(x)
#define SI64(x) static_cast<std::int64_t>(x)

        // Comparison and integer opcodes follow the standard wasm numbering. The signed variants
        // reinterpret the same bits through SI32 and SI64.
        UN(0x45, I32V, BOOL(a == 0))
        I32_BIN(0x46, a == b)
        I32_BIN(0x47, a != b)
        I32_BIN(0x48, SI32(a) < SI32(b))
        I32_BIN(0x49, a < b)
        I32_BIN(0x4A, SI32(a) > SI32(b))
        I32_BIN(0x4B, a > b)
        I32_BIN(0x4C, SI32(a) <= SI32(b))
        I32_BIN(0x4D, a <= b)
        I32_BIN(0x4E, SI32(a) >= SI32(b))
        I32_BIN(0x4F, a >= b)
        UN(0x50, U64, BOOL(a == 0))
        I64_BIN(0x51, a == b)
        I64_BIN(0x52, a != b)
        I64_BIN(0x53, SI64(a) < SI64(b))
        I64_BIN(0x54, a < b)
        I64_BIN(0x55, SI64(a) > SI64(b))
        I64_BIN(0x56, a > b)
        I64_BIN(0x57, SI64(a) <= SI64(b))
        I64_BIN(0x58, a <= b)
        I64_BIN(0x59, SI64(a) >= SI64(b))
        I64_BIN(0x5A, a >= b)
        F32_BIN(0x5B, a == b, BOOL)
        F32_BIN(0x5C, a != b, BOOL)
        F32_BIN(0x5D, a < b, BOOL)
        F32_BIN(0x5E, a > b, BOOL)
        F32_BIN(0x5F, a <= b, BOOL)
        F32_BIN(0x60, a >= b, BOOL)
        F64_BIN(0x61, a == b, BOOL)
        F64_BIN(0x62, a != b, BOOL)
        F64_BIN(0x63, a < b, BOOL)
        F64_BIN(0x64, a > b, BOOL)
        F64_BIN(0x65, a <= b, BOOL)
        F64_BIN(0x66, a >= b, BOOL)

        UN(0x67, I32V, U64(std::countl_zero(a)))
        UN(0x68, I32V, U64(std::countr_zero(a)))
        UN(0x69, I32V, U64(std::popcount(a)))
        I32_BIN(0x6A, a + b)
        I32_BIN(0x6B, a - b)
        I32_BIN(0x6C, a * b)
      case 0x6D: {
        // Signed division traps on a zero divisor, and also on INT32_MIN / -1, whose result does
        // not fit in an i32.
        std::int32_t b = SI32(sp[-1]), a = SI32(sp[-2]);
        if (b == 0) TRAP(kTrapDivZero);
        if (a == std::numeric_limits<std::int32_t>::min() && b == -1) TRAP(kTrapOverflow);
        --sp;
        sp[-1] = U32(a / b);
        break;
      }
      case 0x6E: {
        std::uint32_t b = I32V(sp[-1]), a = I32V(sp[-2]);
        if (b == 0) TRAP(kTrapDivZero);
        --sp;
        sp[-1] = U32(a / b);
        break;
      }
      case 0x6F: {
        std::int32_t b = SI32(sp[-1]), a = SI32(sp[-2]);
        if (b == 0) TRAP(kTrapDivZero);
        --sp;
        // A divisor of -1 always gives remainder 0. Returning 0 directly avoids INT32_MIN % -1,
        // which is undefined in C++.
        sp[-1] = b == -1 ? 0 : U32(a % b);
        break;
      }
      case 0x70: {
        std::uint32_t b = I32V(sp[-1]), a = I32V(sp[-2]);
        if (b == 0) TRAP(kTrapDivZero);
        --sp;
        sp[-1] = U32(a % b);
        break;
      }
        // Shift and rotate counts are taken modulo the bit width. For example, a shift by 33 acts
        // as a shift by 1.
        I32_BIN(0x71, a & b)
        I32_BIN(0x72, a | b)
        I32_BIN(0x73, a ^ b)
        I32_BIN(0x74, a << (b & 31))
        I32_BIN(0x75, SI32(a) >> (b & 31))
        I32_BIN(0x76, a >> (b & 31))
        I32_BIN(0x77, std::rotl(a, static_cast<int>(b & 31)))
        I32_BIN(0x78, std::rotr(a, static_cast<int>(b & 31)))

        UN(0x79, U64, U64(std::countl_zero(a)))
        UN(0x7A, U64, U64(std::countr_zero(a)))
        UN(0x7B, U64, U64(std::popcount(a)))
        I64_BIN(0x7C, a + b)
        I64_BIN(0x7D, a - b)
        I64_BIN(0x7E, a * b)
      case 0x7F: {
        std::int64_t b = SI64(sp[-1]), a = SI64(sp[-2]);
        if (b == 0) TRAP(kTrapDivZero);
        // The same two traps as the 32-bit case, using the 64-bit minimum.
        if (a == std::numeric_limits<std::int64_t>::min() && b == -1) TRAP(kTrapOverflow);
        --sp;
        sp[-1] = U64(a / b);
        break;
      }
      case 0x80: {
        std::uint64_t b = sp[-1], a = sp[-2];
        if (b == 0) TRAP(kTrapDivZero);
        --sp;
        sp[-1] = a / b;
        break;
      }
      case 0x81: {
        std::int64_t b = SI64(sp[-1]), a = SI64(sp[-2]);
        if (b == 0) TRAP(kTrapDivZero);
        --sp;
        // A divisor of -1 is short-circuited for the same reason as the 32-bit remainder.
        sp[-1] = b == -1 ? 0 : U64(a % b);
        break;
      }
      case 0x82: {
        std::uint64_t b = sp[-1], a = sp[-2];
        if (b == 0) TRAP(kTrapDivZero);
        --sp;
        sp[-1] = a % b;
        break;
      }
        I64_BIN(0x83, a & b)
        I64_BIN(0x84, a | b)
        I64_BIN(0x85, a ^ b)
        I64_BIN(0x86, a << (b & 63))
        I64_BIN(0x87, SI64(a) >> (b & 63))
        I64_BIN(0x88, a >> (b & 63))
        I64_BIN(0x89, std::rotl(a, static_cast<int>(b & 63)))
        I64_BIN(0x8A, std::rotr(a, static_cast<int>(b & 63)))

      // Sign manipulation works on the bits so that NaN payloads pass through unchanged.
      case 0x8B:
        // f32.abs clears the sign bit of the low 32 bits.
        sp[-1] = U32(sp[-1] & 0x7FFFFFFFu);
        break;
      case 0x8C:
        // f32.neg flips that bit. U32 keeps the upper half of the slot zero.
        sp[-1] = U32(sp[-1] ^ 0x80000000u);
        break;
        UN(0x8D, f32, b32(rounded(a, [](auto x) { return std::ceil(x); })))
        UN(0x8E, f32, b32(rounded(a, [](auto x) { return std::floor(x); })))
        UN(0x8F, f32, b32(rounded(a, [](auto x) { return std::trunc(x); })))
        UN(0x90, f32, b32(rounded(a, [](auto x) { return std::nearbyint(x); })))
        UN(0x91, f32, b32(std::sqrt(a)))
        F32_BIN(0x92, a + b, b32)
        F32_BIN(0x93, a - b, b32)
        F32_BIN(0x94, a * b, b32)
        F32_BIN(0x95, a / b, b32)
        F32_BIN(0x96, fmin_wasm(a, b), b32)
        F32_BIN(0x97, fmax_wasm(a, b), b32)
      case 0x98:
        // f32.copysign takes the magnitude from a (sp[-2]) and the sign from b (sp[-1]), then pops
        // b.
        sp[-2] = U32((sp[-2] & 0x7FFFFFFFu) | (sp[-1] & 0x80000000u));
        --sp;
        break;
      case 0x99:
        // The f64 versions of abs, neg and copysign use the 64-bit sign mask.
        sp[-1] &= 0x7FFFFFFFFFFFFFFFull;
        break;
      case 0x9A:
        sp[-1] ^= 0x8000000000000000ull;
        break;
        UN(0x9B, f64, b64(rounded(a, [](auto x) { return std::ceil(x); })))
        UN(0x9C, f64, b64(rounded(a, [](auto x) { return std::floor(x); })))
        UN(0x9D, f64, b64(rounded(a, [](auto x) { return std::trunc(x); })))
        UN(0x9E, f64, b64(rounded(a, [](auto x) { return std::nearbyint(x); })))
        UN(0x9F, f64, b64(std::sqrt(a)))
        F64_BIN(0xA0, a + b, b64)
        F64_BIN(0xA1, a - b, b64)
        F64_BIN(0xA2, a * b, b64)
        F64_BIN(0xA3, a / b, b64)
        F64_BIN(0xA4, fmin_wasm(a, b), b64)
        F64_BIN(0xA5, fmax_wasm(a, b), b64)
      case 0xA6:
        sp[-2] = (sp[-2] & 0x7FFFFFFFFFFFFFFFull) | (sp[-1] & 0x8000000000000000ull);
        --sp;
        break;

      case 0xA7:
        // i32.wrap_i64 keeps the low 32 bits and zeroes the rest.
        sp[-1] = U32(sp[-1]);
        break;
#define TRUNC(OP, I, IN, LO, HI, CONV)                                    \
  case OP: {                                                              \
    I r;                                                                  \
    if (const char* t = trunc_checked<I>(IN(sp[-1]), LO, HI, r)) TRAP(t); \
    sp[-1] = CONV(r);                                                     \
    break;                                                                \
  }
        // Each bound is exclusive, so anything strictly between the bounds truncates into range.
        // For example, -2147483648.5 as an f64 exceeds -2147483649.0 and becomes INT32_MIN.
        TRUNC(0xA8, std::int32_t, f32, -2147483904.0f, 2147483648.0f, U32)
        TRUNC(0xA9, std::uint32_t, f32, -1.0f, 4294967296.0f, U32)
        TRUNC(0xAA, std::int32_t, f64, -2147483649.0, 2147483648.0, U32)
        TRUNC(0xAB, std::uint32_t, f64, -1.0, 4294967296.0, U32)
      case 0xAC:
        // i64.extend_i32_s first reads the low 32 bits as signed, then widens them.
        sp[-1] = S64(SI32(sp[-1]));
        break;
      case 0xAD:
        // i64.extend_i32_u keeps the low 32 bits with zero extension.
        sp[-1] = U32(sp[-1]);
        break;
        // The same exclusive-bound scheme as the 32-bit cases, for the 64-bit targets.
        TRUNC(0xAE, std::int64_t, f32, -9223373136366403584.0f, 9223372036854775808.0f, U64)
        TRUNC(0xAF, std::uint64_t, f32, -1.0f, 18446744073709551616.0f, U64)
        TRUNC(0xB0, std::int64_t, f64, -9223372036854777856.0, 9223372036854775808.0, U64)
        TRUNC(0xB1, std::uint64_t, f64, -1.0, 18446744073709551616.0, U64)
#undef TRUNC
        UN(0xB2, SI32, b32(static_cast<float>(a)))
        UN(0xB3, I32V, b32(static_cast<float>(a)))
        UN(0xB4, SI64, b32(static_cast<float>(a)))
        UN(0xB5, U64, b32(static_cast<float>(a)))
        UN(0xB6, f64, b32(static_cast<float>(a)))
        UN(0xB7, SI32, b64(static_cast<double>(a)))
        UN(0xB8, I32V, b64(static_cast<double>(a)))
        UN(0xB9, SI64, b64(static_cast<double>(a)))
        UN(0xBA, U64, b64(static_cast<double>(a)))
        UN(0xBB, f32, b64(static_cast<double>(a)))
      case 0xBC:
      // The four reinterpret opcodes.
      case 0xBD:
      case 0xBE:
      case 0xBF:
        break;  // values are kept as bits: reinterpretation changes nothing
      case 0xC0:
        // The sign-extension opcodes: i32.extend8_s and i32.extend16_s produce 32-bit results with
        // zero upper bits, and the i64 variants fill all 64 bits.
        sp[-1] = U32(static_cast<std::int8_t>(sp[-1]));
        break;
      case 0xC1:
        sp[-1] = U32(static_cast<std::int16_t>(sp[-1]));
        break;
      case 0xC2:
        sp[-1] = S64(static_cast<std::int8_t>(sp[-1]));
        break;
      case 0xC3:
        sp[-1] = S64(static_cast<std::int16_t>(sp[-1]));
        break;
      case 0xC4:
        sp[-1] = S64(static_cast<std::int32_t>(sp[-1]));
        break;

      case kRefIsNull:
        // The null reference is 0.
        sp[-1] = BOOL(sp[-1] == 0);
        break;
      case kRefFunc:
        *sp++ = func_ref(inst->funcs[in.a]);
        break;

      // Saturating truncations, in the order i32 from f32 and f64 (signed, then unsigned),
      // followed by the same for i64.
      case kFcBase + 0:
        sp[-1] = U32(trunc_sat<std::int32_t>(f32(sp[-1])));
        break;
      case kFcBase + 1:
        sp[-1] = U32(trunc_sat<std::uint32_t>(f32(sp[-1])));
        break;
      case kFcBase + 2:
        sp[-1] = U32(trunc_sat<std::int32_t>(f64(sp[-1])));
        break;
      case kFcBase + 3:
        sp[-1] = U32(trunc_sat<std::uint32_t>(f64(sp[-1])));
        break;
      case kFcBase + 4:
        sp[-1] = U64(trunc_sat<std::int64_t>(f32(sp[-1])));
        break;
      case kFcBase + 5:
        sp[-1] = U64(trunc_sat<std::uint64_t>(f32(sp[-1])));
        break;
      case kFcBase + 6:
        sp[-1] = U64(trunc_sat<std::int64_t>(f64(sp[-1])));
        break;
      case kFcBase + 7:
        sp[-1] = U64(trunc_sat<std::uint64_t>(f64(sp[-1])));
        break;

      case kMemoryInit: {
        // Operands are popped as n, src, dst. Widening to 64 bits keeps src+n and dst+n from
        // wrapping.
        std::uint64_t n = I32V(sp[-1]), src = I32V(sp[-2]), dst = I32V(sp[-3]);
        sp -= 3;
        const std::string& bytes = inst->module->datas[in.a].bytes;
        // A dropped segment counts as empty, so only n=0 with src=0 still succeeds after
        // data.drop.
        std::uint64_t avail = inst->data_dropped[in.a] ? 0 : bytes.size();
        if (src + n > avail || dst + n > mem_size) TRAP(kTrapMemoryBounds);
        // Fuel is charged per BYTES_PER_FUEL bytes, rounded down, after the bounds check. A trap
        // on fuel happens before any byte is copied.
        std::uint64_t cost = n / BYTES_PER_FUEL;
        if (fuel < cost) TRAP(kTrapFuel);
        fuel -= cost;
        if (n) std::memcpy(mem + dst, bytes.data() + src, n);
        break;
      }
      case kDataDrop:
        inst->data_dropped[in.a] = true;
        break;
      case kMemoryCopy: {
        std::uint64_t n = I32V(sp[-1]), src = I32V(sp[-2]), dst = I32V(sp[-3]);
        sp -= 3;
        if (src + n > mem_size || dst + n > mem_size) TRAP(kTrapMemoryBounds);
        std::uint64_t cost = n / BYTES_PER_FUEL;
        if (fuel < cost) TRAP(kTrapFuel);
        fuel -= cost;
        // memmove allows the source and destination ranges to overlap.
        if (n) std::memmove(mem + dst, mem + src, n);
        break;
      }
      case kMemoryFill: {
        std::uint64_t n = I32V(sp[-1]), val = I32V(sp[-2]), dst = I32V(sp[-3]);
        sp -= 3;
        if (dst + n > mem_size) TRAP(kTrapMemoryBounds);
        std::uint64_t cost = n / BYTES_PER_FUEL;
        if (fuel < cost) TRAP(kTrapFuel);
        fuel -= cost;
        // Only the low byte of the fill value is used.
        if (n) std::memset(mem + dst, static_cast<int>(val & 0xFF), n);
        break;
      }
      case kTableInit: {
        std::uint64_t n = I32V(sp[-1]), src = I32V(sp[-2]), dst = I32V(sp[-3]);
        sp -= 3;
        // in.a is the segment and in.b the destination table. Each element costs one unit of fuel.
        const std::vector<Ref>& seg = inst->elem_segments[in.a];
        TableInst* t = inst->tables[in.b];
        if (src + n > seg.size() || dst + n > t->elems.size()) TRAP(kTrapTableBounds);
        if (fuel < n) TRAP(kTrapFuel);
        fuel -= n;
        std::copy(seg.begin() + src, seg.begin() + src + n, t->elems.begin() + dst);
        break;
      }
      case kElemDrop:
        // shrink_to_fit releases the storage. A later table.init with n>0 on this segment then
        // traps.
        inst->elem_segments[in.a].clear();
        inst->elem_segments[in.a].shrink_to_fit();
        break;
      case kTableCopy: {
        std::uint64_t n = I32V(sp[-1]), src = I32V(sp[-2]), dst = I32V(sp[-3]);
        sp -= 3;
        // in.a is the destination table and in.b the source. The two may be the same table, so
        // memmove handles overlapping ranges.
        TableInst* td = inst->tables[in.a];
        TableInst* ts = inst->tables[in.b];
        if (src + n > ts->elems.size() || dst + n > td->elems.size()) TRAP(kTrapTableBounds);
        if (fuel < n) TRAP(kTrapFuel);
        fuel -= n;
        if (n) std::memmove(td->elems.data() + dst, ts->elems.data() + src, n * sizeof(Ref));
        break;
      }
      case kTableGrow: {
        std::uint32_t n = I32V(sp[-1]);
        // The stack holds init and n and is left holding a single result: the old size, or -1 on
        // failure.
        Ref init = sp[-2];
        --sp;
        TableInst* t = inst->tables[in.a];
        std::uint64_t old = t->elems.size();
        std::uint64_t want = old + n;
        // Without a declared maximum, the cap is 2^32-1 entries. For example, old size 10, n 5 and
        // max 12 give want 15, which exceeds 12, so the result is -1.
        std::uint64_t cap = t->type.limits.max ? *t->type.limits.max : 0xFFFFFFFFull;
        // Failure, including running short of fuel, leaves the table unchanged and charges
        // nothing.
        if (want > cap || want > MAX_TABLE_SIZE || fuel < n) {
          sp[-1] = U32(-1);
          break;
        }
        fuel -= n;
        t->elems.resize(want, init);
        sp[-1] = U32(old);
        break;
      }
      case kTableSize:
        *sp++ = U32(inst->tables[in.a]->elems.size());
        break;
      case kTableFill: {
        // Operands are ordered dst, val, n from bottom to top.
        std::uint64_t n = I32V(sp[-1]), dst = I32V(sp[-3]);
        Ref val = sp[-2];
        sp -= 3;
        TableInst* t = inst->tables[in.a];
        if (dst + n > t->elems.size()) TRAP(kTrapTableBounds);
        if (fuel < n) TRAP(kTrapFuel);
        fuel -= n;
        std::fill(t->elems.begin() + dst, t->elems.begin() + dst + n, val);
        break;
      }
      default:
        // Reached only for opcodes this loop does not implement.
        TRAP("invalid instruction stream");
    }
  }

finish:
  // Every exit from the loop passes here, so the store always sees the fuel actually spent.
  s_.fuel = fuel;
  return trap;
#undef TRAP
}

const char* invoke(Store& store, FuncInst* func, std::span<const std::uint64_t> args,
                   std::vector<std::uint64_t>& results) {
  // Only the argument count is checked here. Results are sized from the function type in run.
  if (args.size() != func->type.params.size()) return "argument count mismatch";
  return Machine(store).run(func, args, results);
}

}  // namespace kivo::wasm
