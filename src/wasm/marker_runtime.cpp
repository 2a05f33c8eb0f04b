// The run's collection of marker plug-ins: registration and dispatch by marker name.
#include "wasm/marker_runtime.hpp"

namespace kivo {

std::optional<std::string> WasmMarkerRuntime::register_module(WasmMarkerModule module) {
  const std::vector<std::string>& names = module.markers();
  // A name declared twice by the same module is as much a conflict as one declared earlier.
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool taken = provides(names[i]);
    for (std::size_t k = 0; k < i && !taken; ++k) taken = names[k] == names[i];
    if (taken) return "marker '" + names[i] + "' already registered by another module";
  }
  for (const std::string& name : names) index_.insert_or_assign(name, modules_.size());
  modules_.push_back(std::move(module));
  return std::nullopt;
}

std::variant<Value, std::string> WasmMarkerRuntime::apply(
    std::string_view marker, const Value& value, const std::vector<std::string>& args) const {
  auto it = index_.find(marker);
  if (it == index_.end()) return "no WASM module provides marker '" + std::string(marker) + "'";
  return modules_[it->second].apply(marker, value, args, budget_.get());
}

}  // namespace kivo
