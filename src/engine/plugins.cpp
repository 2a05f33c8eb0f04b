// Until the plug-in runtime is linked in, no runtime is ever created: plug-in packages are
// skipped as unreadable and no chain entry is a plug-in marker. The other functions are then
// unreachable, since they need a runtime to be called with.
#include "engine/plugins.hpp"

namespace kivo {

namespace {
constexpr std::string_view kUnavailable = "plug-in markers are not available";
}

std::shared_ptr<WasmMarkerRuntime> new_plugin_runtime() {
  return nullptr;
}

std::optional<std::string> register_plugin_module(WasmMarkerRuntime&, std::string_view) {
  return std::string(kUnavailable);
}

bool plugin_runtime_has_markers(const WasmMarkerRuntime&) {
  return false;
}

bool plugin_provides(const WasmMarkerRuntime&, std::string_view) {
  return false;
}

std::variant<Value, std::string> apply_plugin_marker(const WasmMarkerRuntime&, std::string_view,
                                                     const Value&,
                                                     const std::vector<std::string>&) {
  return std::string(kUnavailable);
}

}  // namespace kivo
