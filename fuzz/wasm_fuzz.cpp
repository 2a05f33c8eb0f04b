// Any byte string given to the WebAssembly interpreter is refused with a compile error or runs
// to completion, a trap or the end of its fuel: never a crash, a hang or an unbounded
// allocation. Every exported function is called with zero arguments on one small fuel budget,
// and the module is also run through the plug-in loader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wasm/instance.hpp"
#include "wasm/marker_runtime.hpp"
#include "wasm/module.hpp"

namespace {

// Small enough that endless loops end quickly, large enough to reach real code.
constexpr std::uint64_t kFuzzFuel = 100'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto module = kivo::wasm::compile_module(bytes, error);
  if (!module) return 0;
  kivo::wasm::Store store(kFuzzFuel);
  auto inst = kivo::wasm::instantiate(store, module, nullptr);
  if (inst.instance && inst.error.empty()) {
    for (const auto& e : module->exports) {
      if (e.kind != kivo::wasm::ExternKind::Func) continue;
      kivo::wasm::FuncInst* f = inst.instance->funcs[e.index];
      std::vector<std::uint64_t> args(f->type.params.size(), 0);
      std::vector<std::uint64_t> results;
      (void)kivo::wasm::invoke(store, f, args, results);
    }
  }
  auto plugin = kivo::WasmMarkerModule::from_bytes(bytes);
  if (auto* m = std::get_if<kivo::WasmMarkerModule>(&plugin))
    (void)m->apply(m->markers().front(), kivo::Value("x"), {"a"});
  return 0;
}
