// Marker plug-ins: WebAssembly modules that declare marker names and compute a key's new value
// from JSON text. Each call runs in a fresh instance with its own fuel, and no host functions;
// all runs of one resolution also draw from one shared fuel budget and can be asked to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/interrupt.hpp"
#include "kivo/kivo.hpp"
#include "kivo/value.hpp"

namespace kivo {

namespace wasm {
struct Module;
}

// Module files above this size are refused before they are read or parsed.
inline constexpr std::size_t MAX_WASM_MODULE_BYTES = 2097152;
// Texts exchanged with a module, in either direction, bound the work and memory of one call.
inline constexpr std::size_t MAX_WASM_TEXT_BYTES = 262144;

// Fuel for every plug-in run of one resolution together (module loading included): ten calls'
// worth, so that many keys calling a runaway marker cost no more than ten such calls.
inline constexpr std::uint64_t MAX_RUN_PLUGIN_FUEL = 100'000'000;

// What all plug-in runs of one resolution share. Once a run was interrupted, every later run of
// the resolution stops at once: the stop request is answered only once by the caller.
struct PluginRunBudget {
  std::uint64_t fuel_left = MAX_RUN_PLUGIN_FUEL;
  InterruptCheck interrupt;
  bool interrupted = false;
};

// "WASM module too large (...)" when a module file of `size` bytes must be refused.
std::optional<std::string> wasm_module_size_error(std::uintmax_t size);

class WasmMarkerModule {
 public:
  // Compiles the module and asks it for its marker names (a first, throw-away instance), charging
  // that instance's fuel to `budget` when one is given.
  static std::variant<WasmMarkerModule, std::string> from_bytes(std::string_view bytes,
                                                                PluginRunBudget* budget = nullptr);

  // The declared marker names, in the module's order; never empty.
  const std::vector<std::string>& markers() const { return markers_; }

  // Runs `marker` on `value` with `args` in a new instance: the module's result or a message.
  // With a `budget`, the instance gets no more fuel than the budget has left and is charged for
  // what it used.
  std::variant<Value, std::string> apply(std::string_view marker, const Value& value,
                                         const std::vector<std::string>& args,
                                         PluginRunBudget* budget = nullptr) const;

 private:
  std::vector<std::string> markers_;
  std::shared_ptr<const wasm::Module> module_;
};

// The plug-ins of one resolution run. Filled while packages load, then only read; every call
// draws from the run's budget, which runtimes of nested documents share.
class WasmMarkerRuntime {
 public:
  WasmMarkerRuntime() : budget_(std::make_shared<PluginRunBudget>()) {}
  explicit WasmMarkerRuntime(std::shared_ptr<PluginRunBudget> budget)
      : budget_(std::move(budget)) {}

  PluginRunBudget* budget() const { return budget_.get(); }
  // The question "stop now?" asked during every later plug-in run.
  void set_interrupt_check(InterruptCheck check) { budget_->interrupt = check; }

  // Registers every marker of `module`, or none: a name already taken rejects the module.
  std::optional<std::string> register_module(WasmMarkerModule module);

  bool provides(std::string_view marker) const { return index_.find(marker) != index_.end(); }
  bool empty() const { return modules_.empty(); }
  const std::vector<WasmMarkerModule>& modules() const { return modules_; }

  std::variant<Value, std::string> apply(std::string_view marker, const Value& value,
                                         const std::vector<std::string>& args) const;

 private:
  std::shared_ptr<PluginRunBudget> budget_;  // never null
  std::vector<WasmMarkerModule> modules_;
  Map<std::size_t> index_;  // marker name -> position in modules_
};

// A module's JSON output as a value: like JSON input elsewhere, except that -0 reads as -0.0.
std::variant<Value, JsonError> json_to_value(std::string_view text);
// The input text of `kivo_apply`: {"args":[...],"marker":"...","value":"..."}, compact.
std::string plugin_input(std::string_view marker, const Value& value,
                         const std::vector<std::string>& args);

}  // namespace kivo
