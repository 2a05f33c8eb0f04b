// The engine's view of the plug-in runtime: creating the run's runtime, registering modules read
// from packages, and applying plug-in markers. Everything else about plug-ins lives with the
// runtime itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/options.hpp"
#include "value.hpp"

namespace kivo {

// A new empty runtime for one resolution run; nullptr when plug-ins are not built in.
std::shared_ptr<WasmMarkerRuntime> new_plugin_runtime();

// Compiles a module and registers its markers; the error message when either fails.
std::optional<std::string> register_plugin_module(WasmMarkerRuntime& runtime,
                                                  std::string_view bytes);

bool plugin_runtime_has_markers(const WasmMarkerRuntime& runtime);
bool plugin_provides(const WasmMarkerRuntime& runtime, std::string_view marker);

// The marker's result, or the runtime's message.
std::variant<Value, std::string> apply_plugin_marker(const WasmMarkerRuntime& runtime,
                                                     std::string_view marker, const Value& value,
                                                     const std::vector<std::string>& args);

}  // namespace kivo
