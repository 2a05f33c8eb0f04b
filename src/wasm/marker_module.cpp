// Loading a marker plug-in (compile, discover its markers) and running one marker call.
#include <string>

#include "wasm/instance.hpp"
#include "wasm/marker_runtime.hpp"
#include "wasm/module.hpp"
#include "wasm/reader.hpp"
#include "wasm/traps.hpp"

namespace kivo {

namespace {

using wasm::ValType;

// Renders a type for error messages; a single result is written bare, and none or several are
// parenthesised. For example, params {i32, i32} with results {i64} give "(i32, i32) -> i64", and
// an empty type gives "() -> ()".
std::string signature_text(const wasm::FuncType& t) {
  std::string s = "(";
  for (std::size_t i = 0; i < t.params.size(); ++i) {
    if (i) s += ", ";
    s += wasm::type_name(t.params[i]);
  }
  s += ") -> ";
  if (t.results.size() != 1) s += "(";
  for (std::size_t i = 0; i < t.results.size(); ++i) {
    if (i) s += ", ";
    s += wasm::type_name(t.results[i]);
  }
  if (t.results.size() != 1) s += ")";
  return s;
}

// The exported function `name` if it has type `want`; otherwise `error` says why not.
wasm::FuncInst* typed_export(const wasm::Instance& inst, std::string_view name,
                             const wasm::FuncType& want, std::string& error) {
  auto e = inst.find_export(name);
  if (!e) {
    error = "export '" + std::string(name) + "' not found";
    return nullptr;
  }
  if (e->kind != wasm::ExternKind::Func) {
    error = "export '" + std::string(name) + "' is not a function";
    return nullptr;
  }
  // The cast is reached only after the kind check above, so the pointer is known to be a function
  // instance.
  auto* f = static_cast<wasm::FuncInst*>(e->ptr);
  // Types are compared whole with the defaulted `==`, so params and results must match exactly in
  // count, order and kind.
  if (!(f->type == want)) {
    error = "export '" + std::string(name) + "' has type " + signature_text(f->type) +
            ", expected " + signature_text(want);
    return nullptr;
  }
  return f;
}

// A text placed in memory by the module: offset in the high half, length in the low half.
struct Location {
  std::uint64_t offset;
  std::uint64_t length;
};
// Unpacks the module's i64 result. Example: 0x0000100000000020 gives offset 4096 and length 32.
// Both halves fit in 32 bits, so offset + length cannot overflow the 64-bit sum used in the bounds
// checks.
Location split(std::uint64_t packed) {
  return {packed >> 32, packed & 0xFFFFFFFFu};
}

// Callers check offset + length against the memory size first. The view points into the instance's
// memory, so it is only usable while that instance lives.
std::string_view memory_text(const wasm::MemoryInst& mem, Location at) {
  return {reinterpret_cast<const char*>(mem.data()) + at.offset, at.length};
}

// A store for one instance: the fuel of one instantiation, or what the run's budget has left if
// that is less. When the store goes away the budget is charged for the fuel the instance used.
class MeteredStore {
 public:
  // `granted_` is declared before `store`, and members are initialised in declaration order, so
  // `store` starts with the value just computed. Example: with 4,000,000 left in the budget, the
  // store gets 4,000,000 rather than DEFAULT_FUEL.
  explicit MeteredStore(PluginRunBudget* budget)
      : budget_(budget),
        granted_(budget ? std::min(wasm::DEFAULT_FUEL, budget->fuel_left) : wasm::DEFAULT_FUEL),
        store(granted_) {
    if (budget_) store.interrupt = budget_->interrupt;
  }
  MeteredStore(const MeteredStore&) = delete;
  MeteredStore& operator=(const MeteredStore&) = delete;
  // Runs on every return path of its callers, failures included, so even a failed load or call is
  // charged. `store` is still alive here because members are destroyed after this body.
  ~MeteredStore() {
    if (budget_ == nullptr) return;
    // Charges what was used, for example granted 10,000,000 and 7,500,000 left gives 2,500,000.
    // The `min` keeps the difference from wrapping if the store reports more fuel than was
    // granted.
    budget_->fuel_left -= granted_ - std::min(granted_, store.fuel);
    if (store.interrupted) budget_->interrupted = true;
  }

 private:
  PluginRunBudget* budget_;
  std::uint64_t granted_;

 public:
  wasm::Store store;
};

// Why no instance may start for the run: it was asked to stop, or its fuel is used up.
std::optional<std::string> refusal(PluginRunBudget* budget) {
  if (budget == nullptr) return std::nullopt;
  // A stop request is recorded in the budget the first time it is seen; after that the flag alone
  // refuses every later run, without asking again.
  if (!budget->interrupted && budget->interrupt.requested()) budget->interrupted = true;
  if (budget->interrupted) return std::string("fuel error: interrupted");
  // Only an exactly empty budget refuses; any remainder, however small, still starts an instance,
  // which then gets just that much fuel.
  if (budget->fuel_left == 0) {
    return "fuel error: plug-in fuel of this resolution used up (max " +
           std::to_string(MAX_RUN_PLUGIN_FUEL) + " units)";
  }
  return std::nullopt;
}

// A fresh instance in `store`: no imports are offered, so a module with imports fails here.
wasm::InstantiateResult new_instance(wasm::Store& store,
                                     const std::shared_ptr<const wasm::Module>& module) {
  return wasm::instantiate(store, module, nullptr);
}

}  // namespace

std::optional<std::string> wasm_module_size_error(std::uintmax_t size) {
  if (size <= MAX_WASM_MODULE_BYTES) return std::nullopt;
  return "WASM module too large (" + std::to_string(size) + " bytes, max " +
         std::to_string(MAX_WASM_MODULE_BYTES) + ")";
}

std::variant<WasmMarkerModule, std::string> WasmMarkerModule::from_bytes(std::string_view bytes,
                                                                         PluginRunBudget* budget) {
  // The size is checked before compiling, so an oversized module costs no decoding work.
  if (auto error = wasm_module_size_error(bytes.size())) return *error;
  std::string error;
  auto module = wasm::compile_module(bytes, error);
  if (!module) return "WASM compile error: " + error;

  // Compiling is not metered; only instantiation and the `kivo_markers` call draw fuel, so the
  // budget is checked just before them.
  if (auto refused = refusal(budget)) return std::move(*refused);
  MeteredStore metered(budget);
  wasm::Store& store = metered.store;
  wasm::InstantiateResult inst = new_instance(store, module);
  if (!inst.error.empty()) return "WASM instantiation error: " + inst.error;

  wasm::FuncInst* list = typed_export(*inst.instance, "kivo_markers", {{}, {ValType::I64}}, error);
  if (!list) return "missing kivo_markers export: " + error;
  std::vector<std::uint64_t> results;
  // `invoke` returns a trap message, or null on success, in which case `results` holds the single
  // i64 the checked type promises.
  if (const char* trap = wasm::invoke(store, list, {}, results))
    return std::string("kivo_markers() call failed: ") + trap;
  Location at = split(results[0]);
  // A zero length is refused like an oversized one, so an empty text never reaches the JSON
  // reader.
  if (at.length == 0 || at.length > MAX_WASM_TEXT_BYTES)
    return std::string("kivo_markers() returned invalid length");
  const wasm::MemoryInst* mem = inst.instance->find_memory("memory");
  if (!mem) return std::string("WASM module missing memory export");
  // Checked against the memory's size after the call, since the call may have grown memory.
  if (at.offset + at.length > mem->size())
    return std::string("kivo_markers() returned out-of-bounds pointer");
  std::string_view text = memory_text(*mem, at);
  if (!wasm::is_valid_utf8(text)) return std::string("kivo_markers() returned invalid UTF-8");

  // Plain `read_json` is enough here because only strings are kept from the list.
  auto parsed = read_json(text);
  if (auto* bad = std::get_if<JsonError>(&parsed))
    return "kivo_markers() returned invalid JSON: " + bad->message;
  const Array* names = std::get<Value>(parsed).if_array();
  if (!names)
    return std::string("kivo_markers() returned invalid JSON: expected an array of strings");
  WasmMarkerModule result;
  for (const Value& name : *names) {
    const std::string* s = name.if_string();
    if (!s)
      return std::string("kivo_markers() returned invalid JSON: expected an array of strings");
    // Names are kept in the module's order; duplicates are not rejected here.
    result.markers_.push_back(*s);
  }
  if (result.markers_.empty()) return std::string("kivo_markers() returned empty list");
  // Only the compiled module is kept. The discovery instance and its store end with `metered` when
  // this function returns.
  result.module_ = std::move(module);
  return result;
}

std::variant<Value, std::string> WasmMarkerModule::apply(std::string_view marker,
                                                         const Value& value,
                                                         const std::vector<std::string>& args,
                                                         PluginRunBudget* budget) const {
  // Each call builds a fresh instance, so no state carries over from `from_bytes` or from earlier
  // calls.
  if (auto refused = refusal(budget)) return std::move(*refused);
  MeteredStore metered(budget);
  wasm::Store& store = metered.store;
  wasm::InstantiateResult inst = new_instance(store, module_);
  if (!inst.error.empty()) return "WASM instantiation error: " + inst.error;

  const std::string input = plugin_input(marker, value, args);
  // Checking the size before the cast below means the 32-bit length cannot truncate, since the
  // limit fits easily.
  if (input.size() > MAX_WASM_TEXT_BYTES) return std::string("marker input too large");
  wasm::MemoryInst* mem = inst.instance->find_memory("memory");
  if (!mem) return std::string("WASM module missing memory export");
  std::string error;
  wasm::FuncInst* alloc =
      typed_export(*inst.instance, "kivo_alloc", {{ValType::I32}, {ValType::I32}}, error);
  if (!alloc) return "missing kivo_alloc export: " + error;
  wasm::FuncInst* run = typed_export(*inst.instance, "kivo_apply",
                                     {{ValType::I32, ValType::I32}, {ValType::I64}}, error);
  if (!run) return "missing kivo_apply export: " + error;

  const auto length = static_cast<std::uint32_t>(input.size());
  std::vector<std::uint64_t> results;
  const std::uint64_t alloc_args[] = {length};
  if (const char* trap = wasm::invoke(store, alloc, alloc_args, results))
    return std::string("kivo_alloc failed: ") + trap;
  // The i32 result is read as signed, so addresses of 2 GiB and above count as negative and are
  // refused. Example: 300 bytes at offset 65,400 in a 65,536-byte memory need 65,700 bytes and are
  // refused.
  const auto offset = static_cast<std::int32_t>(results[0]);
  if (offset < 0 || static_cast<std::uint64_t>(offset) + length > mem->size())
    return std::string("memory write failed: ") + wasm::kTrapMemoryBounds;
  // The input is written straight into the module's memory at the offset the module chose, after
  // the bounds check above.
  std::copy(input.begin(), input.end(), mem->data() + offset);

  const std::uint64_t apply_args[] = {static_cast<std::uint32_t>(offset), length};
  // `results` is reused; `invoke` leaves the new i64 in slot 0, which is read below.
  if (const char* trap = wasm::invoke(store, run, apply_args, results))
    return std::string("kivo_apply failed: ") + trap;
  Location at = split(results[0]);
  if (at.length == 0 || at.length > MAX_WASM_TEXT_BYTES)
    return std::string("kivo_apply returned invalid length");
  if (at.offset + at.length > mem->size())
    return std::string("kivo_apply returned out-of-bounds pointer");
  std::string_view text = memory_text(*mem, at);
  if (!wasm::is_valid_utf8(text)) return std::string("kivo_apply returned invalid UTF-8");

  // `json_to_value` keeps -0 as a float, unlike the `read_json` used for the marker list.
  auto parsed = json_to_value(text);
  if (auto* bad = std::get_if<JsonError>(&parsed))
    return "kivo_apply returned invalid JSON: " + bad->message;
  Value& out = std::get<Value>(parsed);
  // An "error" string takes precedence over "value" when both are present. A non-object result, or
  // an "error" that is not a string with no "value", ends at the message below.
  if (Object* obj = out.if_object()) {
    auto err = obj->find("error");
    if (err != obj->end() && err->second.is_string())
      return "WASM marker '" + std::string(marker) + "' error: " + err->second.as_string();
    auto result = obj->find("value");
    if (result != obj->end()) return std::move(result.value());
  }
  return std::string("kivo_apply output missing 'value' field");
}

}  // namespace kivo
