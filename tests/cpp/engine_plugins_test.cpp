// Plug-in packages seen from active documents: registration, the plug-in step of a key's chain,
// and the error texts left under a package's alias. Modules are compiled from the text modules
// of the runtime's own tests with wat2wasm; without it the tests are skipped.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/resolve.hpp"
#include "engine/value_paths.hpp"
#include "engine_test_support.hpp"
#include "kivo/parser.hpp"

using namespace kivo;
using namespace kivo::testing_support;
namespace fs = std::filesystem;

namespace {

// Compiles tests/cpp/wasm/plugins/NAME.wat into `out`; false when wat2wasm is missing.
bool compile_plugin(const std::string& name, const fs::path& out) {
  const fs::path source = fs::path(KIVO_TEST_PLUGIN_DIR) / (name + ".wat");
  fs::create_directories(out.parent_path());
  const std::string cmd =
      "wat2wasm '" + source.string() + "' -o '" + out.string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The package "@t/spin" in `dir`: its marker `spin` loops until its fuel runs out.
bool add_spin_package(TempDir& dir) {
  if (!compile_plugin("loop_apply",
                      dir.path() / "kivo_packages" / "@t" / "spin" / "src" / "main.wasm")) {
    return false;
  }
  dir.write("kivo_packages/@t/spin/kivo-pkg.kivo", "type markers\n");
  return true;
}

}  // namespace

TEST(EnginePlugins, MarkersFromPackagesRunAfterTheBuiltInSteps) {
  TempDir dir;
  const fs::path pkg = dir.path() / "kivo_packages" / "@acme" / "echo";
  if (!compile_plugin("echo", pkg / "lib" / "echo.wasm")) GTEST_SKIP() << "wat2wasm not available";
  dir.write("kivo_packages/@acme/echo/kivo-pkg.kivo", "main lib/echo.wasm\n");
  dir.write("kivo_packages/@acme/broken/src/main.wasm", "not a module");
  dir.write("kivo_packages/@acme/broken/kivo-pkg.kivo", "type markers\n");
  const Object root = resolved(
      "!active\n!use @acme/echo\n!use @acme/echo as again\n!use @acme/broken\n"
      "name:echo:x:y ab\nsum:calc:echo 1 + 1\nnone:echo\nn[type:int]:calc:echo 5\n"
      "pw:secret:echo tok\n",
      dir.options());
  Object call;
  call.insert_or_assign("args", Value(Array{Value("x"), Value("y")}));
  call.insert_or_assign("marker", Value("echo"));
  call.insert_or_assign("value", Value("ab"));
  EXPECT_EQ(root.at("name"), Value(call));
  EXPECT_EQ(deep_get(Value(root), "sum.value"), Value("2"));
  EXPECT_EQ(deep_get(Value(root), "sum.args"), Value(Array{}));
  EXPECT_EQ(deep_get(Value(root), "none.value"), Value("null"));
  EXPECT_FALSE(root.contains("echo"));  // a registered plug-in adds no data
  EXPECT_EQ(root.at("again"),
            Value("WASM_ERR: marker 'echo' already registered by another module"));
  ASSERT_TRUE(root.at("broken").is_string());
  EXPECT_TRUE(root.at("broken").as_string().starts_with("WASM_ERR: "));
  // What a plug-in computes from a secret stays secret (it echoes the text back).
  EXPECT_TRUE(root.at("pw").is_secret());
  // The key's constraints are checked on the plug-in's result.
  EXPECT_EQ(root.at("n"), Value("CONSTRAINT_ERR: 'n' expected type 'int'"));
}

TEST(EnginePlugins, WithoutPackagesNoEntryIsAPlugIn) {
  TempDir dir;
  const Object root = resolved("!active\nname:echo:x ab\n", dir.options());
  EXPECT_EQ(root.at("name"), Value("ab"));
}

TEST(EnginePlugins, OneFuelBudgetForAllPlugInCallsOfARun) {
  TempDir dir;
  if (!add_spin_package(dir)) GTEST_SKIP() << "wat2wasm not available";
  dir.write("part.kivo", "!active\n!use @t/spin\nk:spin\n");
  // Each call alone could spend a whole instance's fuel; together they stop after ten calls'
  // worth, and documents included by the run draw on the same budget.
  std::string doc = "!active\n!use @t/spin\n";
  for (int i = 0; i < 400; ++i) doc += "k" + std::to_string(i) + ":spin\n";
  doc += "sub:include part.kivo\n";
  const Object root = resolved(doc, dir.options());
  std::vector<Value> results{at(root, "sub.k")};
  for (int i = 0; i < 400; ++i) results.push_back(root.at("k" + std::to_string(i)));
  int ran_out = 0;
  for (const Value& v : results) {
    if (v == Value("WASM_ERR: kivo_apply failed: all fuel consumed")) {
      ++ran_out;
    } else {
      EXPECT_EQ(v, Value("WASM_ERR: fuel error: plug-in fuel of this resolution used up (max "
                         "100000000 units)"));
    }
  }
  EXPECT_EQ(ran_out, 10);
}

TEST(EnginePlugins, StopDuringTheLastPlugInCallInterruptsTheRun) {
  TempDir dir;
  if (!add_spin_package(dir)) GTEST_SKIP() << "wat2wasm not available";
  // The plug-in key comes last: nothing after it asks the check again, so the run must learn of
  // the stop from the plug-in budget, and must then keep no generated `once` value.
  ParseResult result = parse_with("!active\n!use @t/spin\nid:once\nk:spin\n", true);
  const InterruptCheck always{[](void*) { return true; }, nullptr};
  EXPECT_EQ(resolve(result, dir.options(), always), ResolveStatus::Interrupted);
  EXPECT_FALSE(fs::exists(dir.path() / ".kivo.lock"));
}
