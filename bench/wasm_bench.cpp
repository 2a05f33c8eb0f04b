// Our WebAssembly interpreter against wabt's wasm-interp on compute-heavy modules (the `run`
// export of each module given), and the per-call cost of a marker plug-in (fresh instance, JSON
// in and out) on a small module.
//
//   for m in fib sieve copy; do wat2wasm bench/wasm/$m.wat -o /tmp/$m.wasm; done
//   wat2wasm tests/cpp/wasm/plugins/echo.wat -o /tmp/echo.wasm
//   g++ -std=c++20 -O2 -Isrc bench/wasm_bench.cpp -Lbuild/<dir>/src -lkivo_core -lre2 -ldeflate \
//       -o /tmp/wasm_bench
//   /tmp/wasm_bench /tmp/echo.wasm /tmp/fib.wasm /tmp/sieve.wasm /tmp/copy.wasm
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "wasm/instance.hpp"
#include "wasm/marker_runtime.hpp"
#include "wasm/module.hpp"

namespace {

// CPU time of this thread: the machine is shared, so wall time would measure the neighbours.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double children_cpu() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec * 1e-6;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void compute(const char* path) {
  std::string error;
  auto module = kivo::wasm::compile_module(read_file(path), error);
  if (!module) {
    std::printf("%s: %s\n", path, error.c_str());
    return;
  }
  kivo::wasm::Store store(~std::uint64_t{0} >> 1);
  auto inst = kivo::wasm::instantiate(store, module, nullptr);
  kivo::wasm::FuncInst* run = inst.instance ? inst.instance->find_function("run") : nullptr;
  if (!run) {
    std::printf("%s: no run export\n", path);
    return;
  }
  std::vector<std::uint64_t> results;
  double t0 = cpu_now();
  const char* trap = kivo::wasm::invoke(store, run, {}, results);
  double ours = cpu_now() - t0;

  double c0 = children_cpu();
  std::string cmd = std::string("wasm-interp --run-all-exports '") + path + "' > /dev/null";
  int rc = std::system(cmd.c_str());
  double theirs = children_cpu() - c0;
  std::printf("%-28s ours %7.3f s (result %llu%s)   wasm-interp %s%7.3f s   ratio %.2fx\n", path,
              ours, static_cast<unsigned long long>(results.empty() ? 0 : results[0]),
              trap ? ", trapped" : "", rc == 0 ? "" : "(failed) ", theirs,
              ours > 0 ? theirs / ours : 0.0);
}

void per_call(const char* path) {
  auto loaded = kivo::WasmMarkerModule::from_bytes(read_file(path));
  auto* m = std::get_if<kivo::WasmMarkerModule>(&loaded);
  if (!m) {
    std::printf("%s: %s\n", path, std::get<std::string>(loaded).c_str());
    return;
  }
  kivo::Object value;
  value.insert_or_assign("name", kivo::Value("service"));
  value.insert_or_assign("port", kivo::Value(8080));
  const std::string marker = m->markers().front();
  constexpr int kCalls = 2000;
  double t0 = cpu_now();
  for (int i = 0; i < kCalls; ++i) (void)m->apply(marker, kivo::Value(value), {"a", "b"});
  double each = (cpu_now() - t0) / kCalls;
  std::printf("plug-in call (%s): %.1f us per call\n", path, each * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <plugin.wasm> [compute.wasm...]\n", argv[0]);
    return 2;
  }
  per_call(argv[1]);
  for (int i = 2; i < argc; ++i) compute(argv[i]);
  return 0;
}
