/*
 * Tests the rules of the Value model through its public operations: equality across kinds and
 * floats, deep copies, key order within an Object and in sorted_entries, and freeing of very deep
 * trees. Values are built with the obj helper, which inserts entries in the order given.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kivo/value.hpp"
#include "value_builders.hpp"

using namespace kivo;

using kivo::test_support::obj;

TEST(Value, EqualityFollowsTheValueModel) {
  EXPECT_EQ(obj({{"a", 1}, {"b", 2}}), obj({{"b", 2}, {"a", 1}}));
  EXPECT_NE(Value(Array{1, 2}), Value(Array{2, 1}));
  // Integer and float are distinct kinds, so 0 and 0.0 differ although they are numerically equal.
  EXPECT_NE(Value(0), Value(0.0));
  EXPECT_NE(Value(false), Value(nullptr));
  EXPECT_NE(Value(Secret{"x"}), Value("x"));
  // Float comparison is numeric: the two zeros are equal, while NaN never equals itself, and that
  // inequality carries into any object holding it.
  EXPECT_EQ(Value(0.0), Value(-0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(Value(nan), Value(nan));
  const Value holder = obj({{"n", nan}});
  EXPECT_NE(holder, Value(holder));
}

TEST(Value, CopiesAreDeep) {
  Value a = obj({{"inner", obj({{"x", 1}})}});
  Value b = a;
  b.as_object()["inner"].as_object()["x"] = Value(2);
  EXPECT_EQ(a.as_object().at("inner").as_object().at("x"), Value(1));
  EXPECT_EQ(b.as_object().at("inner").as_object().at("x"), Value(2));
}

TEST(Value, RepeatedKeyReplacesInPlace) {
  Object o;
  o.insert_or_assign("a", 1);
  o.insert_or_assign("b", 2);
  o.insert_or_assign("a", 3);
  ASSERT_EQ(o.size(), 2u);
  // Replacing an existing key keeps its first position, so "a" stays first although it was set
  // last.
  EXPECT_EQ(o.begin()->first, "a");
  EXPECT_EQ(o.begin()->second, Value(3));
  const Value keys = obj({{"b", 1}, {"_", 1}, {"B", 1}, {"a", 1}});
  // sorted_entries orders keys by byte value: upper case before underscore before lower case.
  auto sorted = sorted_entries(keys.as_object());
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0]->first, "B");
  EXPECT_EQ(sorted[1]->first, "_");
  EXPECT_EQ(sorted[2]->first, "a");
}

// Freeing must not recurse once per level: a chain far deeper than any stack holds frees, and so
// does a wide tree whose branches are each deep (several of them wait on the heap stack at once).
TEST(Value, DeepTreesFreeWithoutDeepRecursion) {
  constexpr int levels = 1'000'000;
  Value chain;
  for (int i = 0; i < levels; ++i) {
    // Alternating arrays and objects makes freeing walk through both container kinds.
    if (i % 2 == 0) {
      Array a(2);
      a[0] = std::move(chain);
      a[1] = Value(i);
      chain = Value(std::move(a));
    } else {
      Object o;
      o.insert_or_assign("k", std::move(chain));
      chain = Value(std::move(o));
    }
  }
  Array branches;
  for (int b = 0; b < 3; ++b) {
    Value branch;
    // Three branches of 100,000 levels each sit beside the million-level chain.
    for (int i = 0; i < levels / 10; ++i) {
      Array a(1);
      a[0] = std::move(branch);
      branch = Value(std::move(a));
    }
    branches.push_back(std::move(branch));
  }
  branches.push_back(std::move(chain));
  Value tree(std::move(branches));
  // Assigning a null value releases the whole tree at once; one stack frame per level would
  // overflow here.
  tree = Value();  // frees all of it
  EXPECT_TRUE(tree.is_null());
}
