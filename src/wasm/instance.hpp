// Runtime objects (functions, tables, memories, globals, instances), the store that owns them,
// instantiation with imports supplied by the host, and calls into an instance.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/interrupt.hpp"
#include "wasm/limits.hpp"
#include "wasm/module.hpp"

namespace kivo::wasm {

struct Instance;

// Host functions read their arguments and write their results as raw value bits. A non-null
// return is a trap description.
using HostFunc = std::function<const char*(std::span<const std::uint64_t> args,
                                           std::span<std::uint64_t> results)>;

struct FuncInst {
  FuncType type;
  Instance* instance = nullptr;    // null for host functions
  const Function* code = nullptr;  // null for host functions
  HostFunc host;
};

// References are raw 64-bit values: 0 is null, a funcref is the address of its FuncInst.
using Ref = std::uint64_t;
inline Ref func_ref(const FuncInst* f) {
  return reinterpret_cast<Ref>(f);
}
inline FuncInst* ref_func(Ref r) {
  return reinterpret_cast<FuncInst*>(r);
}

struct TableInst {
  TableType type;
  std::vector<Ref> elems;
};

// Linear memory. The largest size the memory may reach is reserved as address space up front
// and the operating system supplies zeroed pages on first touch, so growing neither copies nor
// clears, and a fresh instance pays only for the pages it uses.
class MemoryInst {
 public:
  explicit MemoryInst(MemoryType memory_type) : type(memory_type) {}
  MemoryInst(const MemoryInst&) = delete;
  MemoryInst& operator=(const MemoryInst&) = delete;
  ~MemoryInst();

  // Reserves the address space and sets the initial size; false when the system refuses.
  bool init();
  std::uint8_t* data() const { return base_; }
  std::uint64_t size() const { return size_; }
  std::uint32_t pages() const { return static_cast<std::uint32_t>(size_ / WASM_PAGE_SIZE); }
  // Grows by `delta` pages; returns the old page count or -1 when the limit forbids it.
  std::int32_t grow(std::uint32_t delta);

  MemoryType type;

 private:
  std::uint8_t* base_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t reserved_ = 0;
};

struct GlobalInst {
  GlobalType type;
  std::uint64_t value = 0;
};

struct ExternVal {
  ExternKind kind = ExternKind::Func;
  void* ptr = nullptr;  // FuncInst*, TableInst*, MemoryInst* or GlobalInst* by kind
};

struct Instance {
  std::shared_ptr<const Module> module;
  std::vector<FuncInst*> funcs;
  std::vector<TableInst*> tables;
  MemoryInst* memory = nullptr;
  std::vector<GlobalInst*> globals;
  std::vector<std::vector<Ref>> elem_segments;  // emptied by elem.drop
  std::vector<bool> data_dropped;

  std::optional<ExternVal> find_export(std::string_view name) const;
  FuncInst* find_function(std::string_view name) const;
  MemoryInst* find_memory(std::string_view name) const;
};

struct Frame {
  const Ins* return_pc;
  std::uint64_t* fp;
  FuncInst* func;
};

// Owns every runtime object created in it and carries the fuel and the execution stacks.
class Store {
 public:
  explicit Store(std::uint64_t initial_fuel = DEFAULT_FUEL) : fuel(initial_fuel) {}

  FuncInst* add_host_function(FuncType type, HostFunc host);
  TableInst* add_table(TableType type);
  // Null when the system refuses the memory's address space.
  MemoryInst* add_memory(MemoryType type);
  GlobalInst* add_global(GlobalType type, std::uint64_t value);

  std::uint64_t fuel;
  // Asked while code runs (every FUEL_PER_INTERRUPT_POLL units of fuel); when it says stop, the run
  // traps with kTrapInterrupted and `interrupted` is set.
  InterruptCheck interrupt;
  bool interrupted = false;

 private:
  friend struct Instantiator;
  friend class Machine;
  std::deque<std::unique_ptr<Instance>> instances_;
  std::deque<FuncInst> funcs_;
  std::deque<TableInst> tables_;
  std::deque<MemoryInst> memories_;  // never moved: instances point into it
  std::deque<GlobalInst> globals_;
  std::unique_ptr<std::uint64_t[]> stack_;
  std::vector<Frame> frames_;
};

using ImportResolver =
    std::function<std::optional<ExternVal>(std::string_view module, std::string_view name)>;

struct InstantiateResult {
  // Set when the instance exists, even if a segment or the start function trapped.
  Instance* instance = nullptr;
  std::string error;     // empty on success
  bool trapped = false;  // the error is a trap after linking (segments, start)
};

InstantiateResult instantiate(Store& store, std::shared_ptr<const Module> module,
                              const ImportResolver& resolve);

// Calls `func` with `args`; on success fills `results` and returns nullptr, else returns the trap
// description. One call at a time per store: host functions must not call back into it.
const char* invoke(Store& store, FuncInst* func, std::span<const std::uint64_t> args,
                   std::vector<std::uint64_t>& results);

}  // namespace kivo::wasm
