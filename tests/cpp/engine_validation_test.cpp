/*
 * Checks the constraint validators. validate_constraints tests the value under one key of an
 * Object and, on failure, overwrites it in place with a CONSTRAINT_ERR text.
 * validate_field_constraints and validate_field_types walk a whole tree and apply tables keyed by
 * key name. The helper make fills a default Constraints through a lambda, and checked runs one
 * check on a one-key map and reads back what stands under the key afterwards. A passing value
 * therefore comes back unchanged, and a failing one comes back as its error text.
 */
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/validation.hpp"

using namespace kivo;

namespace {

// Starts from a default Constraints, so each case sets only the one or two checks it exercises.
Constraints make(std::function<void(Constraints&)> fill) {
  Constraints c;
  fill(c);
  return c;
}

// The value stored under "k" after checking `value` against `c`.
Value checked(Value value, const Constraints& c) {
  // The validator reports through the map rather than through a return value, so the outcome is
  // whatever stands under "k" after the call.
  Object map;
  map.insert_or_assign("k", std::move(value));
  validate_constraints(map, "k", c);
  return map.at("k");
}

}  // namespace

TEST(EngineValidation, EachCheckAndItsText) {
  // Both the empty text and null count as missing for required, while 0 and false are kept.
  const auto required = make([](Constraints& c) { c.required = true; });
  const auto type_int = make([](Constraints& c) { c.type = "int"; });
  // An int passes the float type (3 is kept), but a float does not pass int, and a secret does not
  // pass string.
  const auto type_float = make([](Constraints& c) { c.type = "float"; });
  const auto type_string = make([](Constraints& c) { c.type = "string"; });
  const auto type_date = make([](Constraints& c) { c.type = "date"; });
  const auto abc = make([](Constraints& c) { c.enum_values = {{"a", "b", "c"}}; });
  // Enum membership compares text forms: float 2.0 and int 2 both read as "2", and null reads as
  // the listed empty text, so all three pass.
  const auto two = make([](Constraints& c) { c.enum_values = {{"2", ""}}; });
  // On a string, min compares its length in bytes: "abc" gives 3 and passes, while the two-byte
  // text gives 2 and fails.
  const auto min3 = make([](Constraints& c) { c.min = 3; });
  // No value can meet both bounds; 0.5 fails both, yet the stored text names only the min.
  const auto range = make([](Constraints& c) {
    c.min = 1;
    c.max = 0;
  });
  // Max is inclusive, so 5 passes; NaN and a bool are left as they are.
  const auto max5 = make([](Constraints& c) { c.max = 5; });
  const auto lower = make([](Constraints& c) { c.pattern = "^[a-z]+$"; });
  // The pattern is searched for, not matched against the whole text: "a1b" passes because it
  // contains a digit.
  const auto digit = make([](Constraints& c) { c.pattern = "[0-9]"; });
  // "zzz" is kept under both of the next two patterns: this one does not compile, and the other
  // runs to 257 characters.
  const auto broken = make([](Constraints& c) { c.pattern = "(a"; });
  const auto huge = make([](Constraints& c) { c.pattern = "x" + std::string(256, 'y'); });
  const struct {
    Value value;
    const Constraints& c;
    Value expected;
  } cases[] = {
      {Value(""), required, Value("CONSTRAINT_ERR: 'k' is required")},
      {Value(), required, Value("CONSTRAINT_ERR: 'k' is required")},
      {Value(0), required, Value(0)},
      {Value(false), required, Value(false)},
      {Value(3), type_float, Value(3)},
      {Value(3.0), type_int, Value("CONSTRAINT_ERR: 'k' expected type 'int'")},
      {Value(Secret{"s"}), type_string, Value("CONSTRAINT_ERR: 'k' expected type 'string'")},
      {Value(Array{}), type_date, Value(Array{})},
      {Value("d"), abc, Value("CONSTRAINT_ERR: 'k' must be one of [a|b|c]")},
      {Value(2.0), two, Value(2.0)},
      {Value(2), two, Value(2)},
      {Value(), two, Value()},  // null reads as the empty text
      {Value("\xC3\xA9"), min3, Value("CONSTRAINT_ERR: 'k' value 2 is below min 3")},
      {Value("abc"), min3, Value("abc")},
      {Value(0.5), range, Value("CONSTRAINT_ERR: 'k' value 0.5 is below min 1")},
      {Value(5), max5, Value(5)},
      {Value(5.5), max5, Value("CONSTRAINT_ERR: 'k' value 5.5 exceeds max 5")},
      {Value(std::nan("")), max5, Value(std::nan(""))},
      {Value(true), max5, Value(true)},
      {Value("abc1"), lower, Value("CONSTRAINT_ERR: 'k' does not match pattern /^[a-z]+$/")},
      {Value("ab"), lower, Value("ab")},
      {Value("a1b"), digit, Value("a1b")},
      {Value("zzz"), broken, Value("zzz")},
      {Value("zzz"), huge, Value("zzz")},
  };
  for (const auto& c : cases) {
    const Value got = checked(c.value, c.c);
    // NaN never compares equal to itself, so a NaN expectation is checked with is_float and isnan
    // instead of EXPECT_EQ.
    if (c.expected.is_float() && std::isnan(c.expected.as_float())) {
      EXPECT_TRUE(got.is_float() && std::isnan(got.as_float()));
    } else {
      EXPECT_EQ(got, c.expected) << (c.expected.is_string() ? c.expected.as_string() : "");
    }
  }
}

// Without required, an absent key is not inserted, not even by a min check; with required, the
// error text is inserted under that key.
TEST(EngineValidation, AbsentKeyIsReportedOnlyWhenRequired) {
  Object map;
  validate_constraints(map, "k", make([](Constraints& c) { c.min = 1; }));
  EXPECT_TRUE(map.empty());
  validate_constraints(map, "k", make([](Constraints& c) { c.required = true; }));
  EXPECT_EQ(map.at("k"), Value("CONSTRAINT_ERR: 'k' is required"));
}

TEST(EngineValidation, WalksApplyTablesByKeyNameAtAnyDepth) {
  Object item;
  item.insert_or_assign("port", Value(0));
  Object inner;
  inner.insert_or_assign("port", Value(99999));
  inner.insert_or_assign("cfg", Value(Array{Value(1)}));
  Object root;
  root.insert_or_assign("inner", Value(std::move(inner)));
  root.insert_or_assign("list", Value(Array{Value(std::move(item))}));
  root.insert_or_assign("port", Value("CONSTRAINT_ERR: earlier"));
  Value tree(std::move(root));

  ConstraintTable constraints;
  constraints.insert_or_assign("port", make([](Constraints& c) {
                                 c.min = 1;
                                 c.max = 65535;
                               }));
  // The constraint walk applies the "port" entry to every object, inside nested objects and array
  // items alike: 99999 exceeds the max and 0 falls below the min.
  validate_field_constraints(tree, constraints);
  const Object& r = tree.as_object();
  EXPECT_EQ(r.at("port"), Value("CONSTRAINT_ERR: earlier"));  // an error already stands
  EXPECT_EQ(r.at("inner").as_object().at("port"),
            Value("CONSTRAINT_ERR: 'port' value 99999 exceeds max 65535"));
  EXPECT_EQ(r.at("list").as_array()[0].as_object().at("port"),
            Value("CONSTRAINT_ERR: 'port' value 0 is below min 1"));

  TypeHintTable hints;
  hints.insert_or_assign("port", "int");
  hints.insert_or_assign("cfg", "object");
  hints.insert_or_assign("inner", "date");
  validate_field_types(tree, hints);
  // The type walk does replace the earlier error text: as a string it fails the int hint, and the
  // message names the type it found.
  EXPECT_EQ(r.at("port"), Value("TYPE_ERR: 'port' expected int but got string"));
  EXPECT_EQ(r.at("inner").as_object().at("cfg"),
            Value("TYPE_ERR: 'cfg' expected object but got array"));
  // The object under "inner" is kept despite its "date" hint, while the array under "cfg" was
  // replaced for its "object" hint.
  EXPECT_TRUE(r.at("inner").is_object());
}

TEST(EngineValidation, WalkAppliesEachEntrysOwnPatternAtEveryDepth) {
  // More pattern entries than are kept compiled: every key still meets its own pattern, at the
  // top and nested, however the walk reuses compiled patterns.
  constexpr int kEntries = 20;
  // Each key kN gets the pattern ^vN$. The top-level value vN matches it and the nested value
  // v(N+1) does not, so every nested key must fail with its own pattern's text.
  ConstraintTable constraints;
  Object root, nested;
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "k" + std::to_string(i);
    constraints.insert_or_assign(
        key, make([&](Constraints& c) { c.pattern = "^v" + std::to_string(i) + "$"; }));
    root.insert_or_assign(key, Value("v" + std::to_string(i)));
    nested.insert_or_assign(key, Value("v" + std::to_string(i + 1)));
  }
  root.insert_or_assign("nested", Value(std::move(nested)));
  Value tree(std::move(root));
  validate_field_constraints(tree, constraints);
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(tree.as_object().at(key), Value("v" + std::to_string(i))) << key;
    EXPECT_EQ(tree.as_object().at("nested").as_object().at(key),
              Value("CONSTRAINT_ERR: '" + key + "' does not match pattern /^v" + std::to_string(i) +
                    "$/"))
        << key;
  }
}
