/*
 * Resolves whole documents and checks the results: a document without the active line stays as
 * parsed, while active ones merge parents, fill placeholders from keys and included documents, and
 * resolve keys inside list items. Over-deep nesting, self-includes and copies past the run's
 * output budget each leave an error text in place of the value. Most tests use the resolved and
 * expect_cases helpers; the budget test builds a RunState itself, presets its used output and
 * calls resolve_document directly.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/budgets.hpp"
#include "engine/resolve.hpp"
#include "engine_test_support.hpp"
#include "kivo/parser.hpp"

using namespace kivo;
using namespace kivo::testing_support;

TEST(EngineResolve, StaticDocumentIsUntouched) {
  // With no !active line, resolve leaves the root equal to the parsed one, {b} unfilled, and the
  // !use line stays recorded.
  ParseResult result = parse_with("a {b}\nb 1\n!use @x/y\n", true);
  const Value before = result.root;
  resolve(result, {});
  EXPECT_EQ(result.root, before);
  EXPECT_EQ(result.uses.size(), 1u);
}

// Parents after inherit merge left to right, then the key's own members; _base serves as a parent
// but is dropped from the result.
TEST(EngineResolve, InheritanceAndPrivateKeys) {
  const Object root = resolved(
      "!active\n_base\n  a 1\n  b 2\nother\n  a 10\n  c 3\n"
      "child:inherit:_base:other\n  b 20\nsolo:inherit _base\n");
  EXPECT_FALSE(root.contains("_base"));
  EXPECT_EQ(at(root, "child.a"), Value(10));  // the later parent wins
  EXPECT_EQ(at(root, "child.b"), Value(20));  // the key's own member wins
  EXPECT_EQ(at(root, "child.c"), Value(3));
  EXPECT_EQ(at(root, "solo.a"), Value(1));
}

// A name with a space, a missing name or an unclosed brace stays as written; null fills as null, a
// list as nothing, and doubled braces keep one pair.
TEST(EngineResolve, Placeholders) {
  expect_cases({
      {"!active\na\n  b x\nt v={a.b}", "t", Value("v=x")},
      {"!active\nobj\n  name n\n  t {name}!", "obj.t", Value("n!")},
      {"!active\nt {a b} {missing} {open", "t", Value("{a b} {missing} {open")},
      {"!active\nn null\nl\n  - 1\nt [{n}][{l}]", "t", Value("[null][]")},
      {"!active\nt caf\xC3\xA9 {x", "t", Value("caf\xC3\xA9 {x")},
      {"!active\nnum 5\nt {num}{{num}}", "t", Value("5{5}")},
  });
  // Secrets are not filled; other texts are.
  const Object root = resolved("!active\npw:secret x{a}\na 1\nt {pw}");
  EXPECT_EQ(at(root, "pw"), Value(Secret{"x{a}"}));
}

TEST(EngineResolve, NestingBeyondTheWalkLimitIsReplaced) {
  // Objects deeper than the parser builds come from included or package data; build one here.
  Value deep = Value(Object{});
  Value* cursor = &deep;
  // Builds 513 levels, each holding v, its depth counted from 0, and the next level under k.
  for (int i = 0; i < 513; ++i) {
    cursor->as_object().insert_or_assign("k", Value(Object{}));
    cursor->as_object().insert_or_assign("v", Value(i));
    cursor = &cursor->as_object().at("k");
  }
  ParseResult result = parse_with("!active\n", true);
  result.root = deep;
  resolve(result, {});
  const Value* node = &result.root;
  for (int i = 0; i < 511; ++i) node = &node->as_object().at("k");
  EXPECT_EQ(node->as_object().at("v"), Value(511));  // depth 511 is resolved normally
  node = &node->as_object().at("k");
  // One level deeper, at 512, the member v holds the nesting error.
  EXPECT_EQ(node->as_object().at("v"), Value("NESTING_ERR: maximum object nesting depth exceeded"));
}

// Constraints on n merge by key name across objects: the later min:5 also applies to a.n, so 3
// fails against 5, not 1.
TEST(EngineResolve, ConstraintsMergeAcrossObjectsByKeyName) {
  const Object root =
      resolved("!active\na\n  n[min:1] 3\nb\n  n[min:5] 4\nc\n  n 7\nport(int)[min:1] 0\n");
  EXPECT_EQ(at(root, "a.n"), Value("CONSTRAINT_ERR: 'n' value 3 is below min 5"));
  EXPECT_EQ(at(root, "b.n"), Value("CONSTRAINT_ERR: 'n' value 4 is below min 5"));
  EXPECT_EQ(at(root, "c.n"), Value(7));
  // The type walk runs last and replaces the constraint text.
  EXPECT_EQ(at(root, "port"), Value("TYPE_ERR: 'port' expected int but got string"));
}

TEST(EngineResolve, IncludesFeedPlaceholders) {
  TempDir dir;
  dir.write("cfg.kivo", "x\n  y deep\n");
  dir.write("sub/db.kivo", "!active\nhost:include inner.kivo\n");
  dir.write("sub/inner.kivo", "h db.local\n");
  const Object root = resolved(
      "!active\n!include cfg.kivo cfg\ndb:include sub/db.kivo\n"
      "a {x.y:cfg}\nb {x.y:include}\nc {h:db}\nd {x.y:nope}\n",
      dir.options());
  // cfg names the first included document; the include suffix only works when there is just one
  // included document, as the second resolution shows.
  EXPECT_EQ(at(root, "a"), Value("deep"));
  EXPECT_EQ(at(root, "b"), Value("{x.y:include}"));     // two documents were included
  EXPECT_EQ(at(root, "db.host.h"), Value("db.local"));  // the nested include is relative to sub/
  EXPECT_EQ(at(root, "d"), Value("{x.y:nope}"));
  const Object single = resolved("!active\n!include cfg.kivo\nb {x.y:include}\n", dir.options());
  EXPECT_EQ(at(single, "b"), Value("deep"));
}

TEST(EngineResolve, SelfIncludeStopsAtTheDepthLimit) {
  TempDir dir;
  dir.write("self.kivo", "!active\nme:include self.kivo\n");
  const Object root = resolved("!active\nme:include self.kivo\n", dir.options());
  const Value* node = &root.at("me");
  int levels = 0;
  while (node->is_object()) {
    node = &node->as_object().at("me");
    ++levels;
  }
  // self.kivo includes itself at every level, so the chain of me objects ends after 16 levels with
  // the depth error.
  EXPECT_EQ(levels, 16);
  EXPECT_EQ(*node, Value("INCLUDE_ERR: max include depth (16) exceeded"));
}

TEST(EngineResolve, IncludeBombIsBoundedByTheRunBudget) {
  TempDir dir;
  // Each level includes the same file twice: without a run budget the work doubles per level.
  dir.write("bomb.kivo",
            "!active\n!include bomb.kivo a\n!include bomb.kivo b\nx:include bomb.kivo\n"
            "y:include bomb.kivo\n");
  const Object root = resolved("!active\nx:include bomb.kivo\n", dir.options());
  // Returning at all, with x present, is the only check.
  EXPECT_TRUE(root.contains("x"));
}

TEST(EngineResolve, KeysInsideListItemsAreResolvedWithTheirItems) {
  const Object root = resolved(
      "!active\nport 1\nservers\n  - name web\n    port:calc 40 + 40\n    host(int) abc\n"
      "  - name db\n    port 5432\n");
  const Array& servers = root.at("servers").as_array();
  EXPECT_EQ(servers[0].as_object().at("port"), Value(80));
  // Inside a list item, a key typed int with the text abc becomes 0, and calc runs as it does at
  // the top level.
  EXPECT_EQ(servers[0].as_object().at("host"), Value(0));
  EXPECT_EQ(servers[1].as_object().at("port"), Value(5432));
  EXPECT_EQ(root.at("port"), Value(1));  // the same name outside the list is not touched
}

TEST(EngineResolve, CopiesOfLargeValuesAreBoundedPerRun) {
  // A run that has built all but 3.5 MiB: three copies of a 1 MiB text still fit, then the
  // references and the placeholder hold the budget error.
  const Options options;
  RunState run(options);
  // 7 << 19 is 3,670,016 bytes, 3.5 MiB: three 1 MiB copies leave half a MiB, too little for a
  // fourth.
  run.output.used = MAX_RUN_OUTPUT_BYTES - (7u << 19);
  std::string doc = "!active\nbig " + std::string(1 << 20, 'x') + "\n";
  for (int i = 0; i < 5; ++i) doc += "r" + std::to_string(i) + ":ref big\n";
  doc += "p {big}\n";
  ParseResult result = parse_with(doc, true);
  resolve_document(result, run, DocumentFrame::outermost(options));
  const Object& root = result.root.as_object();
  int copied = 0;
  for (int i = 0; i < 5; ++i) {
    const Value& r = root.at("r" + std::to_string(i));
    // The comparison adds 1 for each reference holding the copied text; every other reference must
    // hold the budget error.
    copied += r == root.at("big");
    if (r != root.at("big")) {
      EXPECT_EQ(r, output_budget_error());
    }
  }
  EXPECT_EQ(copied, 3);
  EXPECT_EQ(root.at("p"), output_budget_error());
}
