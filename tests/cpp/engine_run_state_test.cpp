// The run-wide guards of a resolution: the output budget, merging each parent once, placeholder
// filling, secrets that never show through computed values, and interruption.
#include <gtest/gtest.h>

#include "engine/budgets.hpp"
#include "engine/resolve.hpp"
#include "engine/run_state.hpp"
#include "engine_test_support.hpp"
#include "kivo/parser.hpp"

using namespace kivo;
using namespace kivo::testing_support;

namespace {

// The root of `text` resolved in a run that has only `left` bytes of output budget left.
Object resolved_with_room(std::string_view text, std::uintmax_t left, const Options& options = {}) {
  RunState run(options);
  run.output.used = MAX_RUN_OUTPUT_BYTES - left;
  ParseResult result = parse_with(text, true);
  resolve_document(result, run, DocumentFrame::outermost(options));
  return result.root.as_object();
}

std::string object_text(const std::string& key, int members) {
  std::string text = key + "\n";
  for (int i = 0; i < members; ++i) text += "  m" + std::to_string(i) + " value" + "\n";
  return text;
}

}  // namespace

TEST(EngineRunState, OutputPastTheBudgetBecomesTheBudgetError) {
  TempDir dir;
  dir.write("big.kivo", object_text("root", 200));
  const Value error = output_budget_error();
  EXPECT_EQ(error, Value("BUDGET_ERR: resolution produced more than 268435456 bytes"));
  const std::string big = object_text("big", 200);
  // 4 KiB left: each case builds more than that.
  const std::vector<Case> cases = {
      {"!active\n" + big + "c:inherit big\n", "c", error},
      {"!active\n" + big + "c:ref big\n", "c", error},
      {"!active\n" + big + "c:alias big\n", "c", error},
      {"!active\nt " + std::string(8000, 'x') + "\nc {t}\n", "c", error},
      {"!active\nc:replace:x:" + std::string(100, 'y') + " " + std::string(100, 'x') + "\n", "c",
       error},
      {"!active\nc:include big.kivo\n", "c",
       Value("INCLUDE_ERR: resolution produced more than 268435456 bytes")},
      // A refused value ends the chain: the calc step does not turn it into another error.
      {"!active\n" + big + "c:ref:calc big\n", "c", error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(at(resolved_with_room(c.document, 4096, dir.options()), c.key), c.expected)
        << c.document.substr(0, 80);
  }
  // Small results still fit beside refused large ones.
  const Object root = resolved_with_room("!active\n" + big + "c:ref big\nn 1\nd:ref n\n", 4096);
  EXPECT_EQ(root.at("c"), error);
  EXPECT_EQ(root.at("d"), Value(1));
}

TEST(EngineRunState, MeasuresWhatACopyReallyTakes) {
  // The old fixed 32 bytes per node let a 200,000-member object copy count as a few MiB.
  const Object root = resolved(object_text("o", 1000));
  const std::uintmax_t measured = OutputBudget::value_bytes(Value(root), MAX_RUN_OUTPUT_BYTES);
  EXPECT_GE(measured, 1000 * (sizeof(std::pair<std::string, Value>) + 8));
}

TEST(EngineRunState, RepeatedParentsMergeAsTheirLastPlace) {
  expect_cases({
      {"!active\n_a\n  x 1\n_b\n  x 2\nc:inherit:_a:_b:_a\n", "c.x", Value(1)},
      {"!active\n_a\n  x 1\n_b\n  x 2\nc:inherit:_b:_a:_b\n", "c.x", Value(2)},
      {"!active\n_a\n  x 1\nc:inherit:_a:_a:_a\n  y 2\n", "c.x", Value(1)},
  });
}

TEST(EngineRunState, PlaceholderNamesEndAtTheFirstOtherCharacter) {
  expect_cases({
      {"!active\na 1\nt x {{a}}", "t", Value("x {1}")},
      {"!active\nb 2\nt {a{b}", "t", Value("{a2")},
      {"!active\nt {{{{{{", "t", Value("{{{{{{")},
      {"!active\nt {{{{{{}", "t", Value("{{{{{{}")},
      {"!active\nt {}", "t", Value("{}")},
      {"!active\nt {a:b:c}", "t", Value("{a:b:c}")},
      {"!active\na 1\nt {a!} {a}", "t", Value("{a!} 1")},
      {"!active\n\xC3\xA9t\xC3\xA9 1\nt {\xC3\xA9t\xC3\xA9}", "t", Value("1")},
  });
}

TEST(EngineRunState, SecretsStaySecretInComputedValues) {
  // Keys of the object "a" are resolved before the top-level "s" has run its own chain.
  const Value secret(Secret{"tok"});
  expect_cases({
      {"!active\ns:secret tok\nz x-{s}-y\n", "z", Value("x-[SECRET]-y")},
      {"!active\na\n  z x-{s}-y\ns:secret tok\n", "a.z", Value("x-[SECRET]-y")},
      {"!active\na\n  r:ref s\ns:secret tok\n", "a.r", secret},
      {"!active\na\n  r:alias s\ns:secret tok\n", "a.r", secret},
      {"!active\na\n  r:ref o\no\n  s:secret tok\n", "a.r.s", secret},
      {"!active\na\n  r:ref:calc:+1 p\np:secret 5\n", "a.r", Value(Secret{"5"})},
      {"!active\na\n  c:calc p + 1\np:secret 5\n", "a.c",
       Value("CALC_ERR: KIVO :calc \xE2\x80\x94 unexpected character: 'p' in expression")},
      {"!active\na\n  c:calc k.p + 1\nk\n  p:secret 5\n", "a.c",
       Value("CALC_ERR: KIVO :calc \xE2\x80\x94 unexpected character: 'k' in expression")},
      {"!active\ns:secret:format tok\n", "s", Value("[SECRET]")},
      {"!active\ns:secret:prompt tok\n", "s", Value("s (KIVO):\n```kivo\n[SECRET]\n```")},
  });
}

namespace {

struct PollCounter {
  int calls = 0;
  int answer_yes_at = -1;  // never
};

bool count_poll(void* context) {
  auto* counter = static_cast<PollCounter*>(context);
  return ++counter->calls == counter->answer_yes_at;
}

}  // namespace

TEST(EngineRunState, InterruptCheckStopsTheRun) {
  std::string doc = "!active\n";
  for (int i = 0; i < 50000; ++i) doc += "k" + std::to_string(i) + ":calc 1 + 1\n";
  PollCounter never;
  ParseResult whole = parse_with(doc, true);
  EXPECT_EQ(resolve(whole, {}, {count_poll, &never}), ResolveStatus::Complete);
  EXPECT_GT(never.calls, 10);  // asked regularly, not only at the end
  EXPECT_EQ(whole.root.as_object().at("k49999"), Value(2));

  PollCounter yes{0, 2};
  ParseResult cut = parse_with(doc, true);
  EXPECT_EQ(resolve(cut, {}, {count_poll, &yes}), ResolveStatus::Interrupted);
  EXPECT_EQ(yes.calls, 2);  // not asked again once it said yes
  EXPECT_EQ(cut.root.as_object().at("k49999"), Value("1 + 1"));
}
