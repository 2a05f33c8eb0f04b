// Active documents resolved inside a scratch base directory that holds the other files the
// document may reach: includes (one in a subdirectory), a data package, a JSON and a text file
// for `watch`, and the lock file of `once`. Any input resolves without crashing, hanging or
// exhausting memory.
//
// Input layout: the main document, then up to kFiles more file texts, each after a line "%%"
// (they fill the names of kFiles in order). When the first byte is odd, the run is interrupted at
// the poll given by the second byte, so the paths that stop a resolution early are exercised too.
//
// Checks: only a run that was asked to stop reports an interruption; the result is a tree the
// canonical JSON writer accepts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/resolve.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFiles[] = {
    "a.kivo",
    "sub/b.kivo",
    "kivo_packages/p/src/main.kivo",
    "kivo_packages/p/kivo-pkg.kivo",
    "v.json",
    "v.txt",
    ".kivo.lock",
};
constexpr std::string_view kSeparator = "\n%%\n";

const fs::path& base_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kivo_active_fuzz_" + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
  }();
  return dir;
}

struct Poll {
  unsigned left;
};

bool poll_down(void* context) {
  auto* poll = static_cast<Poll*>(context);
  return poll->left == 0 || --poll->left == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool interrupt = size >= 2 && (data[0] & 1) != 0;
  Poll poll{size >= 2 ? data[1] : 0u};

  std::error_code ec;
  fs::remove_all(base_dir(), ec);
  fs::create_directories(base_dir() / "sub", ec);
  std::size_t cut = input.find(kSeparator);
  const std::string_view document = input.substr(0, cut);
  for (std::string_view name : kFiles) {
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + kSeparator.size());
    cut = input.find(kSeparator);
    const fs::path file = base_dir() / fs::path(name);
    fs::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary) << input.substr(0, cut);
  }

  kivo::Options options;
  options.base_path = base_dir().string();
  options.env = kivo::Map<std::string>{{"A", "1"}, {"B", "a,b"}};
  kivo::ParseResult result = kivo::parse_with(document, true);
  const kivo::InterruptCheck check =
      interrupt ? kivo::InterruptCheck{poll_down, &poll} : kivo::InterruptCheck{};
  const kivo::ResolveStatus status = kivo::resolve(result, options, check);
  if (status == kivo::ResolveStatus::Interrupted && !interrupt) std::abort();
  if (kivo::to_json(result.root).empty()) std::abort();
  return 0;
}
