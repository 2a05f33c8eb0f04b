// Marker plug-ins: WebAssembly modules that declare marker names and compute a key's new value
// from JSON text. Each call runs in a fresh instance with its own fuel, and no host functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib.hpp"
#include "value.hpp"

namespace kivo {

namespace wasm {
struct Module;
}

// Module files above this size are refused before they are read or parsed.
inline constexpr std::size_t MAX_WASM_MODULE_BYTES = 2097152;
// Texts exchanged with a module, in either direction, bound the work and memory of one call.
inline constexpr std::size_t MAX_WASM_TEXT_BYTES = 262144;

// "WASM module too large (...)" when a module file of `size` bytes must be refused.
std::optional<std::string> wasm_module_size_error(std::uintmax_t size);

class WasmMarkerModule {
 public:
  // Compiles the module and asks it for its marker names (a first, throw-away instance).
  static std::variant<WasmMarkerModule, std::string> from_bytes(std::string_view bytes);

  // The declared marker names, in the module's order; never empty.
  const std::vector<std::string>& markers() const { return markers_; }

  // Runs `marker` on `value` with `args` in a new instance: the module's result or a message.
  std::variant<Value, std::string> apply(std::string_view marker, const Value& value,
                                         const std::vector<std::string>& args) const;

 private:
  std::vector<std::string> markers_;
  std::shared_ptr<const wasm::Module> module_;
};

// The plug-ins of one resolution run. Filled while packages load, then only read.
class WasmMarkerRuntime {
 public:
  // Registers every marker of `module`, or none: a name already taken rejects the module.
  std::optional<std::string> register_module(WasmMarkerModule module);

  bool provides(std::string_view marker) const { return index_.find(marker) != index_.end(); }
  bool empty() const { return modules_.empty(); }
  const std::vector<WasmMarkerModule>& modules() const { return modules_; }

  std::variant<Value, std::string> apply(std::string_view marker, const Value& value,
                                         const std::vector<std::string>& args) const;

 private:
  std::vector<WasmMarkerModule> modules_;
  Map<std::size_t> index_;  // marker name -> position in modules_
};

// The text a module receives for a value: only object keys are quoted, nothing is escaped.
std::string value_to_json_string(const Value& value);
// A module's JSON output as a value: like JSON input elsewhere, except that -0 reads as -0.0.
std::variant<Value, JsonError> json_to_value(std::string_view text);
// The input text of `kivo_apply`: {"args":[...],"marker":"...","value":"..."}, compact.
std::string plugin_input(std::string_view marker, const Value& value,
                         const std::vector<std::string>& args);

}  // namespace kivo
