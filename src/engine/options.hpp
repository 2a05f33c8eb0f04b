// The settings of one resolution run and the dotted-path lookup that the resolve pipeline and the
// markers use to read other keys of a document.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interrupt.hpp"
#include "value.hpp"

namespace kivo {

class WasmMarkerRuntime;
struct LoadBudget;
struct PluginRunBudget;
class LockFiles;

// A document loaded for a top-level include key before the walk (for placeholders): the path
// text it was loaded from and its root.
struct PreloadedInclude {
  std::string path;
  Value root;
};

// Deepest include nesting that is still loaded when the caller sets no limit.
inline constexpr std::size_t DEFAULT_MAX_INCLUDE_DEPTH = 16;

// Every optional field reads as its default when absent (the `*_or_default` accessors). Copies
// share the plug-in runtime and the load budget; everything else is copied.
struct Options {
  std::optional<std::size_t> max_include_depth;
  std::optional<std::string> region;
  std::optional<std::string> lang;
  std::optional<std::string> base_path;
  std::optional<std::string> packages_dir;
  // When present, the only source of environment variables (the process environment is ignored).
  std::optional<Map<std::string>> env;
  std::size_t include_depth = 0;
  // Plug-in markers of the run; absent means no plug-in markers.
  std::shared_ptr<WasmMarkerRuntime> wasm_runtime;
  // Files and bytes loaded so far by the whole run, nested documents included. Created by the
  // outermost `resolve` when absent.
  std::shared_ptr<LoadBudget> load_budget;
  // Fuel and stop state of every plug-in run of the whole run. Created by the outermost `resolve`.
  std::shared_ptr<PluginRunBudget> plugin_budget;
  // The lock files of `once` values, read once and written once at the end of the outermost
  // `resolve`, which creates them.
  std::shared_ptr<LockFiles> lock_files;
  // Asked during long work (plug-in runs): whether the caller wants the run to stop.
  InterruptCheck interrupt;
  // Documents of the top-level include keys of the document being resolved, by key name; the
  // include step takes them from here instead of loading the same file a second time, which
  // would double the work at every include level. Set by `resolve` for its own document only.
  std::shared_ptr<const Map<PreloadedInclude>> preloaded_includes;

  std::size_t max_include_depth_or_default() const {
    return max_include_depth.value_or(DEFAULT_MAX_INCLUDE_DEPTH);
  }
  std::string_view region_or_default() const {
    return region ? std::string_view(*region) : std::string_view("US");
  }
  std::string_view lang_or_default() const {
    return lang ? std::string_view(*lang) : std::string_view("en");
  }
  std::string_view base_path_or_default() const {
    return base_path ? std::string_view(*base_path) : std::string_view(".");
  }
  std::string_view packages_dir_or_default() const {
    return packages_dir ? std::string_view(*packages_dir) : std::string_view("./kivo_packages");
  }
};

// The value at a dotted path, or nullptr. A top-level key spelled with the dots wins over the
// walk; every step of the walk must enter a non-empty object; arrays are never entered. The
// pointer is valid until the tree is next modified.
const Value* deep_find(const Value& root, std::string_view path);

// A copy of what `deep_find` reaches.
std::optional<Value> deep_get(const Value& root, std::string_view path);

}  // namespace kivo
