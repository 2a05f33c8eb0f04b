/*
 * Creates module instances inside a Store. instantiate runs Instantiator's steps in a fixed order:
 * link appends imports to the instance's index spaces, and allocate creates the defined functions,
 * globals, tables, memory and evaluated element lists. Only then is the instance adopted by the
 * store, after which initialise copies active segments and the start function runs. Memory
 * reserves its whole range up front, so growing only changes its size.
 */
#include "wasm/instance.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "wasm/traps.hpp"

namespace kivo::wasm {

MemoryInst::~MemoryInst() {
  if (base_) munmap(base_, reserved_);
}

// Maps the declared maximum, capped at MAX_MEMORY_PAGES, in one anonymous mapping without swap
// reservation, so growth never moves base_. A maximum of zero maps nothing. Only the minimum
// becomes the visible size; with min 1 and max 4, one page is usable out of four reserved.
bool MemoryInst::init() {
  std::uint64_t max_pages = type.limits.max ? *type.limits.max : MAX_MEMORY_PAGES;
  reserved_ = std::min<std::uint64_t>(max_pages, MAX_MEMORY_PAGES) * WASM_PAGE_SIZE;
  if (type.limits.min > MAX_MEMORY_PAGES) return false;
  if (reserved_ != 0) {
    void* p = mmap(nullptr, reserved_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(p);
  }
  size_ = std::uint64_t{type.limits.min} * WASM_PAGE_SIZE;
  return true;
}

// The size is computed in 64 bits so that old plus delta cannot wrap. For example, with 1 page
// used, 2 reserved and a delta of 2, the request for 3 pages exceeds the reservation and returns
// -1.
std::int32_t MemoryInst::grow(std::uint32_t delta) {
  std::uint32_t old = pages();
  std::uint64_t want = (std::uint64_t{old} + delta) * WASM_PAGE_SIZE;
  if (want > reserved_) return -1;
  size_ = want;  // the reserved pages past the old size were never written: they are zero
  return static_cast<std::int32_t>(old);
}

// Returns the first export with that name. Indices address the instance's lists, with imports
// first; a memory export ignores its index and yields the single memory.
std::optional<ExternVal> Instance::find_export(std::string_view name) const {
  for (const Export& e : module->exports) {
    if (e.name != name) continue;
    switch (e.kind) {
      case ExternKind::Func:
        return ExternVal{e.kind, funcs[e.index]};
      case ExternKind::Table:
        return ExternVal{e.kind, tables[e.index]};
      case ExternKind::Memory:
        return ExternVal{e.kind, memory};
      case ExternKind::Global:
        return ExternVal{e.kind, globals[e.index]};
    }
  }
  return std::nullopt;
}

FuncInst* Instance::find_function(std::string_view name) const {
  auto e = find_export(name);
  return e && e->kind == ExternKind::Func ? static_cast<FuncInst*>(e->ptr) : nullptr;
}

MemoryInst* Instance::find_memory(std::string_view name) const {
  auto e = find_export(name);
  return e && e->kind == ExternKind::Memory ? static_cast<MemoryInst*>(e->ptr) : nullptr;
}

FuncInst* Store::add_host_function(FuncType type, HostFunc host) {
  FuncInst& f = funcs_.emplace_back();
  f.type = std::move(type);
  f.host = std::move(host);
  return &f;
}

TableInst* Store::add_table(TableType type) {
  TableInst& t = tables_.emplace_back();
  t.type = type;
  t.elems.assign(type.limits.min, 0);
  return &t;
}

MemoryInst* Store::add_memory(MemoryType type) {
  MemoryInst& m = memories_.emplace_back(type);
  if (!m.init()) {
    memories_.pop_back();
    return nullptr;
  }
  return &m;
}

GlobalInst* Store::add_global(GlobalType type, std::uint64_t value) {
  return &globals_.emplace_back(GlobalInst{type, value});
}

namespace {

// An imported object of current size `size` and maximum `max` satisfies the declared limits.
bool limits_match(std::uint64_t size, std::optional<std::uint32_t> max, const Limits& want) {
  if (size < want.min) return false;
  // A declared maximum requires the provided object to have one no larger. Wanting max 2, an
  // object with max 3 fails, and so does one with no maximum.
  if (want.max) return max && *max <= *want.max;
  return true;
}

}  // namespace

struct Instantiator {
  Store& store;
  Instance& inst;
  const Module& m;

  // GlobalGet and RefFunc read the instance's lists as filled so far. This is why allocate creates
  // functions before it evaluates globals or element items.
  std::uint64_t eval(const ConstExpr& e) const {
    switch (e.kind) {
      case ConstExpr::Kind::Const:
        return e.bits;
      case ConstExpr::Kind::GlobalGet:
        return inst.globals[e.index]->value;
      case ConstExpr::Kind::RefNull:
        return 0;
      case ConstExpr::Kind::RefFunc:
        return func_ref(inst.funcs[e.index]);
    }
    return 0;
  }

  // Each import is pushed even when its check fails, so list positions follow import order.
  // Functions need an equal FuncType. With no resolver, every import is reported as unknown.
  std::string link(const ImportResolver& resolve) {
    for (const Import& imp : m.imports) {
      std::optional<ExternVal> ext = resolve ? resolve(imp.module, imp.name) : std::nullopt;
      if (!ext) return "unknown import " + imp.module + "." + imp.name;
      if (ext->kind != imp.kind || !ext->ptr)
        return "incompatible import type for " + imp.module + "." + imp.name;
      bool ok = true;
      switch (imp.kind) {
        case ExternKind::Func: {
          auto* f = static_cast<FuncInst*>(ext->ptr);
          ok = f->type == m.types[imp.type_index];
          inst.funcs.push_back(f);
          break;
        }
        case ExternKind::Table: {
          auto* t = static_cast<TableInst*>(ext->ptr);
          ok = t->type.elem == imp.table.elem &&
               limits_match(t->elems.size(), t->type.limits.max, imp.table.limits);
          inst.tables.push_back(t);
          break;
        }
        case ExternKind::Memory: {
          auto* mem = static_cast<MemoryInst*>(ext->ptr);
          ok = limits_match(mem->pages(), mem->type.limits.max, imp.memory.limits);
          inst.memory = mem;
          break;
        }
        case ExternKind::Global: {
          auto* g = static_cast<GlobalInst*>(ext->ptr);
          ok = g->type.type == imp.global.type && g->type.mut == imp.global.mut;
          inst.globals.push_back(g);
          break;
        }
      }
      if (!ok) return "incompatible import type for " + imp.module + "." + imp.name;
    }
    return {};
  }

  void adopt(std::unique_ptr<Instance> owned) { store.instances_.push_back(std::move(owned)); }

  std::string allocate() {
    for (const Function& f : m.functions) {
      FuncInst& fi = store.funcs_.emplace_back();
      fi.type = m.types[f.type_index];
      fi.instance = &inst;
      fi.code = &f;
      inst.funcs.push_back(&fi);
    }
    for (std::size_t i = 0; i < m.globals.size(); ++i)
      inst.globals.push_back(store.add_global(m.globals[i], eval(m.global_inits[i])));
    // The total is accumulated across tables, so the combined initial size is capped as well as
    // each table's own size.
    std::uint64_t elements = 0;
    for (const TableType& t : m.tables) {
      elements += t.limits.min;
      if (t.limits.min > MAX_TABLE_SIZE || elements > MAX_INITIAL_TABLE_ELEMENTS)
        return "table too large for this interpreter";
      inst.tables.push_back(store.add_table(t));
    }
    for (const MemoryType& mt : m.memories) {
      if (mt.limits.min > MAX_MEMORY_PAGES) return "memory too large for this interpreter";
      inst.memory = store.add_memory(mt);
      if (!inst.memory) return "memory could not be reserved";
    }
    for (const ElemSegment& seg : m.elems) {
      std::vector<Ref> refs;
      refs.reserve(seg.items.size());
      for (const ConstExpr& e : seg.items) refs.push_back(eval(e));
      inst.elem_segments.push_back(std::move(refs));
    }
    inst.data_dropped.assign(m.datas.size(), false);
    return {};
  }

  const char* initialise() {
    // An active segment is bounds-checked as a whole before copying, but segments already copied
    // stay written. Declarative segments are cleared too, so only passive ones keep their
    // references.
    for (std::size_t i = 0; i < m.elems.size(); ++i) {
      const ElemSegment& seg = m.elems[i];
      if (seg.mode == SegmentMode::Passive) continue;
      if (seg.mode == SegmentMode::Active) {
        auto offset = static_cast<std::uint32_t>(eval(seg.offset));
        TableInst* t = inst.tables[seg.table];
        const auto& refs = inst.elem_segments[i];
        if (std::uint64_t{offset} + refs.size() > t->elems.size()) return kTrapTableBounds;
        std::copy(refs.begin(), refs.end(), t->elems.begin() + offset);
      }
      inst.elem_segments[i].clear();
    }
    for (std::size_t i = 0; i < m.datas.size(); ++i) {
      const DataSegment& seg = m.datas[i];
      // Active data is copied and then marked dropped. An empty segment still has its offset
      // checked.
      if (seg.mode != SegmentMode::Active) continue;
      auto offset = static_cast<std::uint32_t>(eval(seg.offset));
      if (std::uint64_t{offset} + seg.bytes.size() > inst.memory->size()) return kTrapMemoryBounds;
      if (!seg.bytes.empty())
        std::memcpy(inst.memory->data() + offset, seg.bytes.data(), seg.bytes.size());
      inst.data_dropped[i] = true;
    }
    return nullptr;
  }
};

InstantiateResult instantiate(Store& store, std::shared_ptr<const Module> module,
                              const ImportResolver& resolve) {
  InstantiateResult result;
  auto owned = std::make_unique<Instance>();
  Instance& inst = *owned;
  inst.module = std::move(module);
  const Module& m = *inst.module;
  Instantiator in{store, inst, m};
  result.error = in.link(resolve);
  if (!result.error.empty()) return result;
  result.error = in.allocate();
  if (!result.error.empty()) return result;
  in.adopt(std::move(owned));
  result.instance = &inst;
  if (const char* trap = in.initialise()) {
    result.error = trap;
    result.trapped = true;
    return result;
  }
  if (m.start) {
    std::vector<std::uint64_t> none;
    if (const char* trap = invoke(store, inst.funcs[*m.start], {}, none)) {
      result.error = trap;
      result.trapped = true;
    }
  }
  return result;
}

}  // namespace kivo::wasm
