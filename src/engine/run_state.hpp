// The state of one resolution, held once and shared by every document the run loads, and the
// small frame that each nested document adds (where it lives, how deep it is included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/budgets.hpp"
#include "engine/lock_file.hpp"
#include "kivo/interrupt.hpp"
#include "kivo/options.hpp"
#include "kivo/value.hpp"
#include "wasm/marker_runtime.hpp"

namespace kivo {

// A document loaded for a top-level include key before the walk (for placeholders): the path
// text it was loaded from and its root.
struct PreloadedInclude {
  std::string path;
  Value root;
};

// Work between two polls of the interrupt check, in units of one key visited or one KiB built:
// frequent enough to answer within a few milliseconds, rare enough to cost nothing measurable.
inline constexpr std::uintmax_t INTERRUPT_POLL_INTERVAL = 1024;

struct RunState {
  explicit RunState(const Options& caller_settings, InterruptCheck check = {})
      : settings(caller_settings),
        interrupt(check),
        plugin_budget(std::make_shared<PluginRunBudget>(PluginRunBudget{.interrupt = check})),
        lock_files(caller_settings.base_path_or_default()) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // The caller's settings: environment, region, language, packages directory, include limit.
  const Options& settings;
  LoadBudget loaded;
  OutputBudget output;
  InterruptCheck interrupt;
  // Set once the interrupt check answered yes: every level of the run then stops at once.
  bool interrupted = false;
  // Fuel and stop state shared by every plug-in run of the resolution, nested documents and
  // module loading included. Runtimes the run creates hold it too, hence shared.
  std::shared_ptr<PluginRunBudget> plugin_budget;
  // The lock files of `once` values: read once, written once when the run ends uninterrupted.
  LockFiles lock_files;

  // Whether the run must stop, after `work` more units: asks the interrupt check once per
  // INTERRUPT_POLL_INTERVAL units and remembers a yes.
  bool stop_requested(std::uintmax_t work = 1) {
    if (stopped()) return true;
    work_since_poll += work;
    if (work_since_poll < INTERRUPT_POLL_INTERVAL) return false;
    work_since_poll = 0;
    interrupted = interrupt.requested();
    return interrupted;
  }

  // Whether the run was stopped, by a poll here or during a plug-in run (whose yes is not asked
  // for again); asks nothing.
  bool stopped() {
    if (plugin_budget->interrupted) interrupted = true;
    return interrupted;
  }

  // Charges `bytes` about to be built; false when they do not fit or the run must stop.
  bool take_output_bytes(std::uintmax_t bytes) {
    return !stop_requested(1 + bytes / 1024) && output.take(bytes);
  }
  // Charges a copy of `value` (measured before it is made); false as above.
  bool take_output(const Value& value) {
    return take_output_bytes(OutputBudget::value_bytes(value, output.left()));
  }

 private:
  std::uintmax_t work_since_poll = 0;
};

// One document of the run: the outermost one, or one loaded by an include or a package.
struct DocumentFrame {
  std::string base_path;  // directory every file path of the document is confined under
  std::size_t include_depth = 0;
  // Plug-in markers in effect: the document's own packages', else the includer's.
  const WasmMarkerRuntime* runtime = nullptr;
  // Documents of the document's top-level include keys, loaded for placeholders; the include
  // step reuses them instead of loading each file a second time, which would double the work at
  // every include level. Each is charged to the run when it is preloaded and taken by its step.
  Map<PreloadedInclude>* preloaded_includes = nullptr;

  // The frame of the caller's document.
  static DocumentFrame outermost(const Options& options) {
    return DocumentFrame{std::string(options.base_path_or_default()), options.include_depth,
                         options.wasm_runtime.get(), nullptr};
  }
  // The frame of a document loaded from a file in `directory` (nullopt: stays where it is).
  DocumentFrame nested(std::optional<std::string> directory) const {
    return DocumentFrame{directory ? std::move(*directory) : base_path, include_depth + 1, runtime,
                         nullptr};
  }
};

}  // namespace kivo
