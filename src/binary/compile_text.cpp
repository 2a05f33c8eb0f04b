// Kivo::compile: KIVO text to an image, resolving active documents first when asked.
#include <memory>
#include <utility>

#include "../engine/resolve.hpp"
#include "image_tree.hpp"
#include "kivo/binary.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"
#include "kivo/tree_builder.hpp"

namespace kivo {
namespace {

// Pools and buffers up to this size are left to the thread's next compile (a text of 100 KB
// leaves about 600 KiB); larger ones are freed.
constexpr std::size_t kKeptScratchBytes = 1024 * 1024;

// PERF: fresh pools for every document cost page faults and allocations, about a sixth of
// compiling a 100 KB document; small documents use the same pools again. One per thread, taken
// for the call: a call made while it is taken gets pools of its own.
class ScratchLease {
 public:
  ScratchLease() : scratch_(std::move(kept())) {
    if (!scratch_) scratch_ = std::make_unique<binary::ImageScratch>();
  }
  ~ScratchLease() {
    if (!kept() && scratch_->memory_bytes() <= kKeptScratchBytes) {
      kept() = std::move(scratch_);
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  binary::ImageScratch* operator->() const { return scratch_.get(); }
  binary::ImageScratch& operator*() const { return *scratch_; }

 private:
  static std::unique_ptr<binary::ImageScratch>& kept() {
    thread_local std::unique_ptr<binary::ImageScratch> scratch;
    return scratch;
  }

  std::unique_ptr<binary::ImageScratch> scratch_;
};

}  // namespace

std::variant<std::string, BinaryError> Kivo::compile(std::string_view text, bool resolved,
                                                     std::vector<LimitHit>* limits,
                                                     const Options& options, int level) {
  if (resolved) {
    ParseResult result = parse_with(text, true);
    if (result.refused) return BinaryError{std::move(*result.refused)};
    if (limits != nullptr) *limits = std::move(result.limits);
    if (result.active) resolve(result, options);
    return kivo::compile(result, true, level);
  }
  // PERF: a document compiled as written needs no `Value` tree.
  ScratchLease scratch;
  scratch->tree.reset(text);
  ParseResult result;
  parse_into(text, true, scratch->tree, result);
  if (result.refused) return BinaryError{std::move(*result.refused)};
  if (limits != nullptr) *limits = std::move(result.limits);
  return binary::compile(*scratch, result, level);
}

}  // namespace kivo
