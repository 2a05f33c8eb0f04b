// Packages named by "!use" lines: data documents become values under their alias, plug-in modules
// are registered in the run's runtime.
#pragma once

#include <vector>

#include "document.hpp"
#include "engine/options.hpp"
#include "value.hpp"

namespace kivo {

// Package data by alias. A plug-in that fails to load leaves "WASM_ERR: ..." under its alias.
using PackageTable = Map<Value>;

// `runtime` may be null when plug-ins are not available; plug-in packages are then skipped.
PackageTable load_packages(const std::vector<UseDirective>& uses, const Options& options,
                           WasmMarkerRuntime* runtime);

}  // namespace kivo
