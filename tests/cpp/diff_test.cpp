/*
 * Checks diff, which compares two objects key by key into added, removed, changed and unchanged.
 * It also checks diff_to_value and to_json, which render that result as JSON.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kivo/diff.hpp"
#include "kivo/kivo.hpp"  // to_json

using namespace kivo;

namespace {

// Builds an Object from pairs; insert_or_assign lets a repeated key keep its last value.
Object map(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object o;
  for (const auto& [k, v] : entries) o.insert_or_assign(k, v);
  return o;
}

}  // namespace

TEST(Diff, ClassifiesTopLevelKeys) {
  const Value out =
      diff_to_value(diff(map({{"x", 1}, {"y", 2}, {"z", 3}}), map({{"x", 1}, {"y", 5}, {"w", 0}})));
  EXPECT_EQ(to_json(out), R"({"added":{"w":0},"changed":{"y":{"from":2,"to":5}},"removed":{"z":3},)"
                          R"("unchanged":["x"]})");
}

// Equality is deep and typed: int 1 differs from float 1.0 and key order is ignored but array
// order is not. NaN never matches, 0.0 matches -0.0, and a Secret differs from the same plain
// text.
TEST(Diff, ComparesValuesDeeply) {
  const struct {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(1), Value(1.0), false},
      {Value(map({{"p", 1}, {"q", 2}})), Value(map({{"q", 2}, {"p", 1}})), true},
      {Value(map({{"p", Array{1, map({{"r", 1}})}}})),
       Value(map({{"p", Array{1, map({{"r", 2}})}}})), false},
      {Value(std::nan("")), Value(std::nan("")), false},
      {Value(0.0), Value(-0.0), true},
      {Value(Secret{"a"}), Value("a"), false},
      {Value(Array{1, 2}), Value(Array{2, 1}), false},
  };
  for (const auto& c : cases) {
    const DiffResult r = diff(map({{"k", c.a}}), map({{"k", c.b}}));
    EXPECT_EQ(r.unchanged.size(), c.equal ? 1u : 0u) << to_json(c.a) << " vs " << to_json(c.b);
    EXPECT_EQ(r.changed.size(), c.equal ? 0u : 1u);
  }
}

TEST(Diff, EmptyMapsAndSortedUnchanged) {
  EXPECT_EQ(to_json(diff_to_value(diff({}, {}))),
            R"({"added":{},"changed":{},"removed":{},"unchanged":[]})");
  const Object same = map({{"b", 1}, {"B", 1}, {"a", 1}});
  // Unchanged keys come back sorted by byte value, so uppercase B precedes a.
  EXPECT_EQ(diff(same, same).unchanged, (std::vector<std::string>{"B", "a", "b"}));
}
