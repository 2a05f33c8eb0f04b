// Throughput of the core document parser on a config-like document (the data of
// bench_parse.py, written as KIVO text), without the Python conversion.
//
//   g++ -std=c++20 -O2 -Isrc bench/parse_bench.cpp -Lbuild/<dir>/src -lkivo_core -o
//   /tmp/parse_bench /tmp/parse_bench [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <time.h>

#include "kivo/parser.hpp"

namespace {

// CPU time of this thread: the machine is shared, so wall time would measure the neighbours.
std::chrono::duration<double> cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::duration<double>(ts.tv_sec + ts.tv_nsec * 1e-9);
}

std::string make_document(std::size_t target_bytes) {
  std::string out = "version 3\nenv production\nservices\n";
  char buf[512];
  for (int i = 0; out.size() < target_bytes; ++i) {
    const int n =
        std::snprintf(buf, sizeof buf,
                      "  svc%05d\n    name service-%d\n    enabled %s\n    port %d\n    weight %g\n"
                      "    host 10.0.%d.%d\n    tags\n      - web\n      - zone-%d\n      - v2\n"
                      "    limits\n      cpu %d\n      memory %dMi\n      burst 1.5\n"
                      "    endpoints\n      - path /api/%d\n        method GET\n"
                      "      - path /api/%d/items\n        method POST\n",
                      i, i, i % 3 != 0 ? "true" : "false", 8000 + i % 1000, 0.25 + (i % 7) * 0.5,
                      i % 256, (i * 7) % 256, i % 4, i % 8 + 1, (i % 16 + 1) * 128, i, i);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const std::string text = make_document(megabytes * 1'000'000);
  double best = 1e9, best_free = 1e9;
  std::size_t keys = 0;
  for (int run = 0; run < 10; ++run) {
    const auto t0 = cpu_now();
    auto* result = new kivo::ParseResult(kivo::parse_with(text, true));
    const auto t1 = cpu_now();
    keys = result->root.as_object().at("services").as_object().size();
    delete result;
    const auto t2 = cpu_now();
    best = std::min(best, (t1 - t0).count());
    best_free = std::min(best_free, (t2 - t1).count());
  }
  std::printf("%zu bytes, %zu services: parse %.2f ms (%.0f MB/s), free %.2f ms\n", text.size(),
              keys, best * 1e3, text.size() / best / 1e6, best_free * 1e3);
  return 0;
}
