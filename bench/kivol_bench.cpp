// Record rate of the record-lines readers in the core, without Python: the same table as
// bench_kivol.py (an int, a float, a short text, a bool and, in one record in ten, a small block
// field), read record by record from memory, plus the block parse on its own.
//
//   build/<dir>/bench/kivol_bench [records]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <time.h>

#include "kivo/kivol/kivol.hpp"
#include "kivo/parser.hpp"

namespace {

// CPU time of this thread: the machine is shared, so wall time would measure the neighbours.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string make_text(std::size_t records) {
  std::string out = "!kivol 1\n!fields id; score; name; ok; meta[block]\n";
  char buf[256];
  for (std::size_t i = 0; i < records; ++i) {
    int n = std::snprintf(buf, sizeof buf, "%zu; %g; user%zu; %s\n", i, i * 0.25 + 0.5, i % 1000,
                          i % 3 == 0 ? "true" : "false");
    out.append(buf, static_cast<std::size_t>(n));
    if (i % 10 == 0) {
      n = std::snprintf(buf, sizeof buf, "  meta\n    quota %zu\n    tier t%zu\n", i % 100, i % 4);
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  return out;
}

template <class Run>
double best_of(int runs, Run run) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double t0 = cpu_now();
    run();
    best = std::min(best, cpu_now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;
  const std::string text = make_text(count);

  // Reads every record of `text`; `per_record` sees each one while it is filled.
  auto read_all = [&text](const char* label, auto per_record) {
    std::size_t seen = 0;
    const double seconds = best_of(5, [&] {
      auto started = kivo::start(text, false);
      auto& core = std::get<kivo::ReaderCore>(started);
      kivo::RecordSlots record;
      seen = 0;
      while (std::holds_alternative<kivo::RecordReady>(kivo::next_record(core, text, record))) {
        seen += per_record(core, record);
      }
    });
    const auto n = static_cast<double>(seen);
    std::printf("%-15s %zu records, %.1f ns/record (%.2f M records/s)\n", label, seen,
                seconds / n * 1e9, n / seconds / 1e6);
  };
  read_all("record slots:", [](const kivo::ReaderCore&, kivo::RecordSlots&) { return 1; });
  // Each record also made into a value tree, as the in-memory document keeps them.
  read_all("record values:", [](const kivo::ReaderCore& core, kivo::RecordSlots& record) {
    return record.take_value(core.field_lists[record.field_list]).is_object() ? 1 : 0;
  });

  const std::string block = "  meta\n    quota 7\n    tier t3";
  constexpr int kBlocks = 200'000;
  const double blocks = best_of(5, [&] {
    for (int i = 0; i < kBlocks; ++i) {
      const kivo::ParseResult parsed = kivo::parse_with(block, false);
      if (!parsed.root.is_object()) std::abort();
    }
  });
  std::printf("block parse:    %.1f ns/block\n", blocks / kBlocks * 1e9);
}
