// Packages named by "!use" lines: data documents become values under their alias, plug-in modules
// are registered in the run's runtime.
#pragma once

#include <vector>

#include "engine/run_state.hpp"
#include "kivo/document.hpp"
#include "kivo/value.hpp"

namespace kivo {

// Package data by alias. A plug-in that fails to load leaves "WASM_ERR: ..." under its alias.
using PackageTable = Map<Value>;

// Plug-in modules are registered into `runtime`, the run's empty runtime.
PackageTable load_packages(const std::vector<UseDirective>& uses, RunState& run,
                           const DocumentFrame& frame, WasmMarkerRuntime& runtime);

}  // namespace kivo
