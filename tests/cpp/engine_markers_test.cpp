// Marker steps through whole active documents: the chain order, each step's main paths and its
// error texts.
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "engine/markers/steps.hpp"
#include "engine/resolve.hpp"
#include "engine/spam_table.hpp"
#include "engine_test_support.hpp"
#include "kivo/parser.hpp"

using namespace kivo;
using namespace kivo::testing_support;

namespace {

// Wraps the given values in an array Value; the items may be numbers as well as texts, as the
// split and sort cases mix both.
Value strings(std::initializer_list<Value> items) {
  return Value(Array(items));
}

// Prefix of errors raised while evaluating a calc expression; the length checks further down use a
// shorter prefix without the marker name.
const std::string kCalc = "CALC_ERR: KIVO :calc \xE2\x80\x94 ";

}  // namespace

// Steps run left to right, each taking the entries after it as arguments: split on the comma gives
// a and b and join with pipe gives a|b, 10 / 3 is rounded to 3.33, and replace takes sort and x as
// its two arguments, so sortx becomes xx and no sort step runs.
TEST(EngineMarkers, ChainOrderAndArguments) {
  expect_cases({
      {"!active\ntags:split:,:join:pipe a, b", "tags", Value("a|b")},
      // The entry after "split" is its delimiter, even when it spells a marker name.
      {"!active\ntags:split:join:pipe ajoinb", "tags", Value("a|b")},
      {"!active\nx:calc:round:2 10 / 3", "x", Value(3.33)},
      {"!active\nv:replace:sort:x sortx", "v", Value("xx")},
      // Constraints of the key run after its chain.
      {"!active\nn[max:5]:calc 2 * 3", "n", Value("CONSTRAINT_ERR: 'n' value 6 exceeds max 5")},
  });
}

// Calc writes failures into the key as text, and a failing key does not stop later ones: in the
// last case y still rounds 2.5 to 3 after x divided by zero.
TEST(EngineMarkers, Calc) {
  // A text-valued name is not substituted, so the expression fails on its first letter; exponent
  // notation such as 1e3 is refused too, and a quoted blank expression gives 0.
  expect_cases({
      {"!active\nprice 10\nqty 3\ntotal:calc price * qty", "total", Value(30)},
      {"!active\navg:calc (2 + 3) / 2", "avg", Value(2.5)},
      {"!active\nx:calc 7 % 3", "x", Value(1)},
      {"!active\nx:calc 1 / 0", "x", Value(kCalc + "division by zero")},
      {"!active\nx:calc", "x", Value()},  // a key without value text holds null
      {"!active\nx:calc \"  \"", "x", Value(0)},
      {"!active\nserver\n  port 8080\np:calc server.port + 1", "p", Value(8081)},
      {"!active\nname abc\nx:calc name + 1", "x",
       Value(kCalc + "unexpected character: 'n' in expression")},
      {"!active\nx:calc 0.1 + 0.2", "x", Value(0.30000000000000004)},
      {"!active\nx:calc 1e3", "x", Value(kCalc + "unexpected character: 'e' in expression")},
      {"!active\nbox\n  w 2\n  h 4\n  area:calc w * h", "box.area", Value(8)},
      // A top-level number wins over a sibling of the same name.
      {"!active\nw 5\nbox\n  w 2\n  a:calc w", "box.a", Value(5)},
      {"!active\nx:calc 1 / 0\ny:calc:round 2.5", "y", Value(3)},
  });
  // 4097 digits is one over the 4096-character limit, and the length error comes instead of a
  // result.
  const Object big = resolved("!active\nx:calc " + std::string(4097, '1'));
  EXPECT_EQ(big.at("x"), Value("CALC_ERR: expression too long (4097 chars, max 4096)"));
  // Names that expand past 64 KiB end the chain with the resolved-length text.
  std::string doc = "!active\nn 1" + std::string(300, '0') + ".0\nx:calc:round:2";
  // The written expression is n and 300 copies of +n, 601 characters and well under 4096, so only
  // its length after each n is replaced by its long value can pass 65536.
  doc += " n";
  for (int i = 0; i < 300; ++i) doc += "+n";
  EXPECT_EQ(resolved(doc).at("x"),
            Value("CALC_ERR: resolved expression too long (max 65536 bytes)"));
  // One followed by 400 zeros is beyond the double range, so the result is an infinite float
  // rather than an error text.
  EXPECT_TRUE(std::isinf(
      resolved("!active\nx:calc 1" + std::string(400, '0') + " * 10").at("x").as_float()));
}

// With an env map, env looks names up only there, and values are typed like written ones: 9000
// becomes a number and 007 becomes 7 unless the key is declared string. Entries after default are
// joined back with colons, and a key with its own value text ignores its default.
TEST(EngineMarkers, EnvAndDefault) {
  Options with_env;
  with_env.env.emplace();
  with_env.env->insert({"NAME", "Ann"});
  with_env.env->insert({"PORT", "9000"});
  with_env.env->insert({"EMPTY", ""});
  // Set in the process environment but not in the map, so this key differs between the two runs.
  setenv("KIVO_TEST_ONLY_IN_PROCESS", "1", 1);
  expect_cases(
      {
          {"!active\nport:env:default:8080 APP_PORT", "port", Value(8080)},
          {"!active\nport(int)[min:1, max:65535]:env:default:8080 APP_PORT", "port", Value(8080)},
          {"!active\nport:env PORT", "port", Value(9000)},
          {"!active\np(string):env PORT", "p", Value("9000")},
          {"!active\nn(string):env:default:007 NOPE", "n", Value("007")},
          {"!active\nn:env:default:007 NOPE", "n", Value(7)},
          {"!active\nn:env:default EMPTY", "n", Value()},
          {"!active\nx:env KIVO_TEST_ONLY_IN_PROCESS", "x", Value()},  // the map is the only source
          {"!active\nsep:env:default:a:b SEP", "sep", Value("a:b")},
          {"!active\npair(string):default:a:b", "pair", Value("a:b")},
          {"!active\ndebug:default:false", "debug", Value(false)},
          {"!active\nname:default:x given", "name", Value("given")},
          {"!active\nname:default", "name", Value()},
      },
      with_env);
  // Without an env map the process environment is read, and the text 1 becomes the number 1.
  expect_cases({{"!active\nx:env KIVO_TEST_ONLY_IN_PROCESS", "x", Value(1)}});
}

// ref searches siblings as well as the top level and passes the value on: calc:*0.8 turns 100 into
// 80, while calc:1, with no operator, leaves 2 unchanged. alias copies whole objects but finds no
// sibling.
TEST(EngineMarkers, RefAliasSecret) {
  expect_cases({
      {"!active\nprices\n  gross 100\nnet:ref:calc:*0.8 prices.gross", "net", Value(80)},
      {"!active\nn 2\nx:ref:calc:+1 n", "x", Value(3)},
      {"!active\nn 2\nx:ref:calc:1 n", "x", Value(2)},
      {"!active\nx:ref missing.path", "x", Value()},
      {"!active\no\n  sib 4\n  x:ref sib", "o.x", Value(4)},
      {"!active\na:alias a", "a", Value("ALIAS_ERR: self-referential alias: a \xE2\x86\x92 a")},
      {"!active\no\n  a:alias o.a", "o.a",
       Value("ALIAS_ERR: self-referential alias: o.a \xE2\x86\x92 o.a")},
      {"!active\nsrc\n  v 1\nx:alias src", "x.v", Value(1)},
      {"!active\no\n  sib 4\n  x:alias sib", "o.x", Value()},  // no sibling lookup
      {"!active\npw:secret hunter2", "pw", Value(Secret{"hunter2"})},
      {"!active\nn:calc:secret 1 + 1", "n", Value(Secret{"2"})},
  });
  // Two keys aliasing each other: the first resolved reports the loop, the second copies it.
  const Object loop = resolved("!active\na:alias b\nb:alias a\n");
  // a is resolved first and finds the loop through b; b then copies a's error text instead of
  // reporting a loop of its own.
  const Value text("ALIAS_ERR: circular alias detected: a \xE2\x86\x92 b");
  EXPECT_EQ(loop.at("a"), text);
  EXPECT_EQ(loop.at("b"), text);
}

// Spam counts persist across separate resolutions in the process, so the third identical run
// within 10 seconds is refused; each admitted key name here belongs to one test only.
TEST(EngineMarkers, SpamLimitsPerKeyAndTarget) {
  const std::string doc = "!active\nk 7\nengine_spam_a:spam:2:10 k\n";
  EXPECT_EQ(resolved(doc).at("engine_spam_a"), Value(7));
  EXPECT_EQ(resolved(doc).at("engine_spam_a"), Value(7));
  EXPECT_EQ(resolved(doc).at("engine_spam_a"), Value("SPAM_ERR: 'k' exceeded 2 calls per 10s"));
  // A zero or non-numeric limit is refused before any counting; a target naming no key stays as
  // its own text.
  expect_cases({
      {"!active\ns:spam:0 k", "s", Value("SPAM_ERR: invalid limit, use :spam:MAX[:WINDOW_SEC]")},
      {"!active\ns:spam:x k", "s", Value("SPAM_ERR: invalid limit, use :spam:MAX[:WINDOW_SEC]")},
      {"!active\nengine_spam_b:spam:1 nothing", "engine_spam_b", Value("nothing")},
  });
  // A zero-second window does not free the count: the first run is admitted and the second,
  // moments later, is refused.
  const std::string zero = "!active\nengine_spam_c:spam:1:0 t\n";
  resolved(zero);
  EXPECT_EQ(resolved(zero).at("engine_spam_c"), Value("SPAM_ERR: 't' exceeded 1 calls per 0s"));
}

TEST(EngineMarkers, SpamForgetsIdleBuckets) {
  // Enough distinct targets to make the table sweep itself, before and after the window passed;
  // a swept bucket starts counting afresh.
  const auto hit = [](int i) {
    // Each i is a new target under the same key, so it opens its own bucket allowing one call per
    // second.
    return resolved("!active\nengine_sweep:spam:1:1 t" + std::to_string(i) + "\n")
        .at("engine_sweep");
  };
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2100; ++i) EXPECT_EQ(hit(i), Value("t" + std::to_string(i)));
  // Only while t0's window lasts (a slow build on a busy machine may take longer than that).
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900)) {
    EXPECT_EQ(hit(0), Value("SPAM_ERR: 't0' exceeded 1 calls per 1s"));
  }
  // Waits past the one-second window of every bucket counted so far.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (int i = 2100; i < 4200; ++i) hit(i);
  EXPECT_EQ(hit(0), Value("t0"));
}

// spam_admit is called directly with chosen instants: key, target, limit, window and time of the
// call, so windows are checked without waiting.
TEST(EngineMarkers, SpamTableCountsWindowsAndStaysBounded) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  // Small limits count each call: it leaves the count once more than the window has passed.
  EXPECT_TRUE(spam_admit("st_a", "t", 2, seconds(10), t0));
  EXPECT_TRUE(spam_admit("st_a", "t", 2, seconds(10), t0 + seconds(1)));
  // The t0 call is exactly 10 seconds old, not more, so both earlier calls still count and this
  // third one is refused.
  EXPECT_FALSE(spam_admit("st_a", "t", 2, seconds(10), t0 + seconds(10)));
  EXPECT_TRUE(spam_admit("st_a", "u", 2, seconds(10), t0 + seconds(10)));  // another target
  // The t0 call has now left the count, and the refused call was never counted, so only the t0+1s
  // call remains and this one fits.
  EXPECT_TRUE(spam_admit("st_a", "t", 2, seconds(10), t0 + seconds(10) + milliseconds(1)));
  // Under a large limit close calls share entries, and are still counted one by one.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(spam_admit("st_b", "t", 1000, seconds(100), t0 + microseconds(i))) << i;
  }
  // At 50 seconds all 1000 calls are inside the 100-second window, so the 1001st is refused.
  EXPECT_FALSE(spam_admit("st_b", "t", 1000, seconds(100), t0 + seconds(50)));
  // The latest earlier call was at 999 microseconds, so at 101 seconds all are more than 100
  // seconds old.
  EXPECT_TRUE(spam_admit("st_b", "t", 1000, seconds(100), t0 + seconds(101)));

  // Far more live buckets than the table holds: it stays bounded and drops the least recently
  // used ones, while a bucket in steady use keeps its count.
  const auto later = t0 + seconds(200);
  // With a 1000-hour window this bucket refuses every later call for as long as it survives.
  EXPECT_TRUE(spam_admit("st_keep", "t", 1, hours(1000), later));
  for (std::size_t i = 0; i < MAX_SPAM_BUCKETS + 5000; ++i) {
    spam_admit("st_fill", std::to_string(i), 1, hours(1000), later + microseconds(i));
    if (i % 1000 == 0) {
      // Touching st_keep every 1000 fills keeps it recently used; the refusal shows its earlier
      // call is still counted.
      EXPECT_FALSE(spam_admit("st_keep", "t", 1, hours(1000), later + microseconds(i)));
    }
    ASSERT_LE(spam_bucket_count(), MAX_SPAM_BUCKETS);
  }
  EXPECT_FALSE(spam_admit("st_keep", "t", 1, hours(1000), later + seconds(1)));
  // Target 0 of st_fill was filled first and never used again, so it was dropped and its call is
  // admitted afresh.
  EXPECT_TRUE(spam_admit("st_fill", "0", 1, hours(1000), later + seconds(1)));  // evicted
  // Calls at one instant give no order of use; the table still stays bounded.
  for (std::size_t i = 0; i < MAX_SPAM_BUCKETS + 10; ++i) {
    spam_admit("st_same", std::to_string(i), 1, hours(1000), later + seconds(2));
  }
  EXPECT_LE(spam_bucket_count(), MAX_SPAM_BUCKETS);
}

// Default split uses commas, drops empty and blank items and reads numbers; split:space treats a
// run of spaces as one break, and comma is taken as literal text. sort puts numbers first in
// numeric order, and unique treats 1 and '1' as equal.
TEST(EngineMarkers, ListsAndText) {
  Options de;
  de.region = "DE";
  // sum counts numeric texts, ignores other items and gives an integer for a whole total, so 1.0
  // plus 2.0 is 3; map reads the key named by its argument, 404, and returns the rest of the item
  // starting with it.
  expect_cases({
      {"!active\nx:split a,,b, ", "x", strings({"a", "b"})},
      {"!active\nx:split:space 1 2  3", "x", strings({1, 2, 3})},
      {"!active\nx:split: ab", "x", strings({"a", "b"})},
      {"!active\nx:split:comma a,b", "x", strings({"a,b"})},
      {"!active\nx:split 1, 2, x", "x", strings({1, 2, "x"})},
      {"!active\nx:join:dash\n  - 1\n  - a\n  - null", "x", Value("1-a-null")},
      {"!active\nx:unique\n  - 1\n  - '1'\n  - 2\n  - 2", "x", strings({1, 2})},
      {"!active\nx:sort\n  - 10\n  - 9\n  - b\n  - a", "x", strings({9, 10, "a", "b"})},
      {"!active\nx:sort:desc\n  - 1\n  - 3\n  - 2", "x", strings({3, 2, 1})},
      {"!active\nx:sum\n  - 1\n  - 2\n  - '3'", "x", Value(6)},
      {"!active\nx:sum\n  - 1\n  - 2.5", "x", Value(3.5)},
      {"!active\nx:sum\n  - 1.0\n  - 2.0", "x", Value(3)},
      {"!active\nx:sum\n  - a\n  - true", "x", Value(0)},
      {"!active\nstatus 404\nt:map:status\n  - 200 OK\n  - 404 Not Found", "t", Value("Not Found")},
      {"!active\nt:map:code\n  - 200 OK", "t", Value()},
      {"!active\nx:replace:a:b banana", "x", Value("bbnbnb")},
      {"!active\nx:replace:a banana", "x", Value("bnn")},
      {"!active\nx:prompt 5", "x", Value("x (KIVO):\n```kivo\n5\n```")},
  });
  // With the region DE, geo returns the rest of the DE item; a lone FR item still gives its rest,
  // and an item without a region part gives itself.
  expect_cases(
      {
          {"!active\nx:geo\n  - US +1\n  - DE +49", "x", Value("+49")},
          {"!active\nx:geo\n  - FR +33", "x", Value("+33")},
          {"!active\nx:geo\n  - 5", "x", Value(5)},
      },
      de);
  // Inconsistent orders (numbers against texts, NaN) must not break the sort.
  const Object mixed = resolved("!active\nx:sort\n  - 10\n  - '9'\n  - 9\n  - nan\n  - 1.5\n");
  EXPECT_EQ(mixed.at("x").as_array().size(), 5u);
}

TEST(EngineMarkers, PromptRendersObjectsSortedAndHidesSecrets) {
  const Object root = resolved(
      "!active\ncfg:prompt:database\n  port 5432\n  host db\n  tags\n    - a\n    - b\n"
      "  opts\n    x 1\n  pw:secret s3cret\n");
  // Members appear in sorted key order whatever the written order, nested levels indent by two
  // spaces, and the secret shows only as [SECRET].
  EXPECT_EQ(root.at("cfg"), Value("database (KIVO):\n```kivo\nhost db\nopts\n  x 1\nport 5432\n"
                                  "pw [SECRET]\ntags\n  - a\n  - b\n```"));
}

// Clamp rejects min above max even without a value, while non-numeric, NaN or lone bounds leave
// the value alone; round goes half away from zero, 2.5 to 3 and -2.5 to -3.
TEST(EngineMarkers, Numbers) {
  // Format zero-pads the rendered text, sign included, as 00-42 shows, and caps output at 4096
  // characters: 4095 zeros and the digit. Version compares parts as numbers, so 1.10.0 is at least
  // 1.2.
  expect_cases({
      {"!active\nx:clamp:0:10 15", "x", Value(10)},
      {"!active\nx:clamp:0:10 -2.5", "x", Value(0)},
      {"!active\nx:clamp:0:10 2.5", "x", Value(2.5)},
      {"!active\nx:clamp:10:0 5", "x", Value("CONSTRAINT_ERR: clamp min (10) > max (0)")},
      {"!active\nx:clamp:0.5:0.25", "x", Value("CONSTRAINT_ERR: clamp min (0.5) > max (0.25)")},
      {"!active\nx:clamp:a:b 5", "x", Value(5)},
      {"!active\nx:clamp:0 50", "x", Value(50)},
      {"!active\nx:clamp:nan:10 5", "x", Value(5)},
      {"!active\nx:round:2 3.14159", "x", Value(3.14)},
      {"!active\nx:round 2.5", "x", Value(3)},
      {"!active\nx:round -2.5", "x", Value(-3)},
      {"!active\nx:round:1 2.0", "x", Value(2.0)},
      {"!active\nx:round:x 2.5", "x", Value(3)},
      {"!active\nx:round 1e300", "x", Value("1e300")},  // a text: not a number, left alone
      {"!active\nx:format:%05d 42", "x", Value("00042")},
      {"!active\nx:format:%5d 42", "x", Value("   42")},
      {"!active\nx:format:%d 42", "x", Value("42")},
      {"!active\nx:format:%-5d 42", "x", Value("42")},
      {"!active\nx:format:%05d -42", "x", Value("00-42")},
      {"!active\nx:format:%.2f 3.14159", "x", Value("3.14")},
      {"!active\nx:format:%.2f 2", "x", Value("2.00")},
      {"!active\nx:format:%.0f 2.5", "x", Value("2")},
      {"!active\nx:format:%.2f 1.005", "x", Value("1.00")},
      {"!active\nx:format:%e 1234.5", "x", Value("1.2345e+3")},
      {"!active\nx:format:%e 0.001", "x", Value("1e-3")},
      {"!active\nx:format:%e 0", "x", Value("0e+0")},
      {"!active\nx:format:%.2e 1234.5", "x", Value("1.23e3")},
      {"!active\nx:format 2.5", "x", Value("2.5")},
      {"!active\nx:format:%5.2f 42.0", "x", Value("42")},
      {"!active\nx:format:%05d abc", "x", Value("abc")},
      {"!active\nx:format true", "x", Value("true")},
      {"!active\nx:format:%0100000d 1", "x", Value(std::string(4095, '0') + "1")},
      {"!active\nx:version:>=:1.2 1.10.0", "x", Value(true)},
      {"!active\nx:version:==:1.0 1", "x", Value(true)},
      {"!active\nx:version:<:2.0 1.9.9", "x", Value(true)},
      {"!active\nx:version:~>:1 1", "x", Value(false)},
      {"!active\nx:version 2", "x", Value(true)},
      {"!active\nx:version:!=:1.2 1.2.3-beta", "x", Value(false)},
  });
}

// i18n picks the options' language, else en, else the only entry; with an argument it reads the
// count from that key, 2.7 counting as 2 and a missing key as 0, and fills {count}, while a plain
// text entry stays untouched.
TEST(EngineMarkers, Localisation) {
  const char* files =
      "!active\nfiles:i18n:n\n  en\n    one {count} file\n    other {count} files\n";
  expect_cases({
      {"!active\ng:i18n\n  en Hello\n  de Hallo", "g", Value("Hello")},
      {(std::string(files) + "n 1").c_str(), "files", Value("1 file")},
      {(std::string(files) + "n 5").c_str(), "files", Value("5 files")},
      {(std::string(files) + "n 2.7").c_str(), "files", Value("2 files")},
      {files, "files", Value("0 files")},
      {"!active\ng:i18n:n\n  en Hi {count}\nn 3", "g", Value("Hi {count}")},
  });
  Options de;
  de.lang = "de";
  Options it;
  it.lang = "it";
  expect_cases({{"!active\ng:i18n\n  en Hello\n  de Hallo", "g", Value("Hallo")},
                {"!active\ng:i18n\n  fr Salut", "g", Value("Salut")}},
               de);
  expect_cases({{"!active\ng:i18n\n  en Hello\n  de Hallo", "g", Value("Hello")}}, it);

  // A region suffix such as en-US uses its base language, cs -3 falls in the same category as 3,
  // and INT64_MIN still yields many for ru.
  const struct {
    const char* lang;
    std::int64_t count;
    const char* category;
  } rules[] = {
      {"ru", 1, "one"},          {"ru", 21, "one"},  {"ru", 101, "one"},   {"ru", 22, "few"},
      {"ru", 4, "few"},          {"ru", 0, "many"},  {"ru", 11, "many"},   {"ru", 14, "many"},
      {"pl", 31, "one"},         {"ar", 0, "zero"},  {"ar", 2, "two"},     {"ar", 103, "few"},
      {"ar", 11, "many"},        {"ar", 99, "many"}, {"ar", 100, "other"}, {"ar", 102, "other"},
      {"cs", 3, "few"},          {"cs", -3, "few"},  {"cs", 0, "other"},   {"fr", 1, "one"},
      {"fr", 0, "one"},          {"ja", 1, "other"}, {"en-US", 1, "one"},  {"de", 2, "other"},
      {"ru", INT64_MIN, "many"},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(plural_category(r.lang, r.count), r.category) << r.lang << " " << r.count;
  }
}
