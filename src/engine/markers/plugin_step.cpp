// The plug-in step: the first chain entry that the run's runtime provides, and that is not a
// reserved name, gets the key's value and the entries after it.
#include "engine/markers/steps.hpp"
#include "engine/secrets.hpp"
#include "kivo/detail/marker_table.hpp"
#include "wasm/marker_runtime.hpp"

namespace kivo {

StepResult step_plugin(MarkerContext& ctx) {
  const WasmMarkerRuntime* runtime = ctx.frame().runtime;
  const auto& chain = ctx.meta.markers;
  if (runtime == nullptr || chain.empty()) return StepResult::Next;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (marker_has(chain[i], MARKER_RESERVED) || !runtime->provides(chain[i])) continue;
    const std::vector<std::string> args(chain.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        chain.end());
    const Value* current = ctx.value();
    // A plug-in given a secret sees its text; what it computes from it stays secret.
    const bool secret = current != nullptr && current->is_secret();
    auto result = runtime->apply(chain[i], current ? *current : Value(), args);
    if (Value* value = std::get_if<Value>(&result)) {
      ctx.set(secret ? to_secret(*value) : std::move(*value));
    } else {
      ctx.set(Value("WASM_ERR: " + std::get<std::string>(result)));
    }
    break;
  }
  return StepResult::Next;
}

}  // namespace kivo
