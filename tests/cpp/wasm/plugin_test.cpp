// Marker plug-ins end to end: modules are written in WebAssembly text (plugins/*.wat, or built
// from the template below) and compiled with wat2wasm when the test runs.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "wasm/marker_runtime.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; empty if the file cannot be opened.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Scratch directory for the compiled modules, removed when the test program ends.
struct ScratchDir {
  // The process id keeps concurrent test programs from sharing one directory.
  fs::path path = fs::temp_directory_path() / ("kivo_wasm_plugin_test_" + std::to_string(getpid()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    fs::remove_all(path, ec);
  }
};

// The binary of a module in text form; empty when wat2wasm is unavailable or fails.
std::string wat_to_wasm(const std::string& wat) {
  // Function-local static: the directory is created on first use and removed when the program
  // exits.
  static ScratchDir scratch;
  static int counter = 0;
  const fs::path& dir = scratch.path;
  fs::path in = dir / ("m" + std::to_string(counter) + ".wat");
  // counter is incremented only in the second use, so each call writes m<N>.wat and m<N>.wasm with
  // the same N, and the next call gets N + 1.
  fs::path out = dir / ("m" + std::to_string(counter++) + ".wasm");
  std::ofstream(in) << wat;
  std::string cmd =
      std::string("'") + KIVO_WAT2WASM + "' '" + in.string() + "' -o '" + out.string() + "' 2>&1";
  // The converter's messages go to the test log; on failure an empty binary is returned.
  if (std::system(cmd.c_str()) != 0) return {};
  return read_all(out);
}

std::string plugin_wasm(const std::string& name) {
  return wat_to_wasm(read_all(fs::path(KIVO_PLUGIN_DIR) / (name + ".wat")));
}

// A wat string literal holding `bytes` exactly.
std::string wat_bytes(std::string_view bytes) {
  std::string out = "\"";
  char buf[4];
  // Every byte becomes a two-digit hex escape, so 'A' becomes \41. Quotes, backslashes and
  // non-ASCII bytes need no special cases, and buf holds three characters plus the terminator.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "\\%02x", c);
    out += buf;
  }
  return out + "\"";
}

// Encodes a location as the i64 the marker exports return: offset in the high 32 bits, length in
// the low 32. For example, packed(1024, 11) is 4398046511115.
std::string packed(std::uint64_t offset, std::uint64_t length) {
  return std::to_string((offset << 32) | length);
}

// A module whose marker list and output are fixed texts. `output_location` and `alloc_result`
// override what kivo_apply and kivo_alloc return.
struct Fixed {
  // Placed at offset 0 of the module's memory.
  std::string markers = R"(["upper"])";
  // Placed at offset 1024, so a marker list shorter than 1024 bytes never overlaps it.
  std::string output = R"({"value":1})";
  std::string output_location;  // default: where `output` lies
  std::string markers_location;
  // Constant address that kivo_alloc returns, whatever size is asked for.
  int alloc_result = 4096;
  std::string extra;  // more module fields

  // Builds a module with one page of memory, the two texts as data segments, and three exports
  // that return constants and ignore their parameters.
  std::string wat() const {
    std::string out_at = output_location.empty() ? packed(1024, output.size()) : output_location;
    std::string list_at = markers_location.empty() ? packed(0, markers.size()) : markers_location;
    return "(module (memory (export \"memory\") 1)\n"
           "(data (i32.const 0) " +
           wat_bytes(markers) +
           ")\n"
           "(data (i32.const 1024) " +
           wat_bytes(output) +
           ")\n"
           "(func (export \"kivo_markers\") (result i64) (i64.const " +
           list_at +
           "))\n"
           "(func (export \"kivo_alloc\") (param i32) (result i32) (i32.const " +
           std::to_string(alloc_result) +
           "))\n"
           "(func (export \"kivo_apply\") (param i32 i32) (result i64) (i64.const " +
           out_at + "))\n" + extra + ")";
  }
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips every test of the fixture when the build found no wat2wasm.
    if (std::string(KIVO_WAT2WASM).empty()) GTEST_SKIP() << "wat2wasm not found";
  }

  static WasmMarkerModule module_of(std::variant<WasmMarkerModule, std::string> loaded) {
    // A load error is recorded as a test failure; std::get then throws bad_variant_access, which
    // ends the test.
    if (auto* error = std::get_if<std::string>(&loaded)) ADD_FAILURE() << *error;
    return std::get<WasmMarkerModule>(std::move(loaded));
  }
  static WasmMarkerModule load_ok(const std::string& bytes) {
    return module_of(WasmMarkerModule::from_bytes(bytes));
  }
  // Returns the load error, or "(loaded)", so that a module accepted by mistake shows up in the
  // comparison.
  static std::string load_error(const std::string& bytes, PluginRunBudget* budget = nullptr) {
    auto loaded = WasmMarkerModule::from_bytes(bytes, budget);
    if (auto* error = std::get_if<std::string>(&loaded)) return *error;
    return "(loaded)";
  }
  static std::variant<Value, std::string> apply_fixed(const Fixed& f, const Value& v = Value()) {
    // Applies "upper", the marker in Fixed's default list, with no arguments.
    return load_ok(wat_to_wasm(f.wat())).apply("upper", v, {});
  }
};

std::string error_of(const std::variant<Value, std::string>& r) {
  // Returns the error text, or "(value)", so that an unexpected success shows up in the
  // comparison.
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(value)";
}

// The echo plug-in hands back its input object, so each case shows how a value is rendered to text
// for a plug-in. Lists and objects are compact, special floats are spelled out, and secrets are
// passed unredacted.
TEST_F(PluginTest, EchoReceivesTheExactInputObject) {
  WasmMarkerModule m = load_ok(plugin_wasm("echo"));
  EXPECT_EQ(m.markers(), std::vector<std::string>{"echo"});
  Object obj;
  obj.insert_or_assign("k", Value("v"));
  Array arr{Value("a"), Value(1)};
  struct Case {
    Value value;
    const char* text;
  } cases[] = {{Value(5), "5"},
               {Value("ab"), "ab"},
               {Value(true), "true"},
               {Value(), "null"},
               {Value(arr), "[a,1]"},
               {Value(obj), R"({"k":v})"},
               {Value(0.5), "0.5"},
               {Value(1e16), "1e16"},
               {Value(NAN), "NaN"},
               {Value(-INFINITY), "-inf"},
               {Value(Secret{"pw"}), "pw"}};
  for (const Case& c : cases) {
    // Arguments arrive in order and come back as a list.
    auto r = m.apply("echo", c.value, {"x", "y"});
    ASSERT_TRUE(std::holds_alternative<Value>(r)) << error_of(r);
    const Object& got = std::get<Value>(r).as_object();
    EXPECT_EQ(got.at("value"), Value(c.text));
    EXPECT_EQ(got.at("marker"), Value("echo"));
    EXPECT_EQ(got.at("args"), Value(Array{Value("x"), Value("y")}));
  }
}

TEST(PluginInput, IsCompactOrderedAndEscaped) {
  EXPECT_EQ(plugin_input("up", Value("a\"b\\c"), {"q\b\f\n\r\t\x01\x7f\xc3\xa9"}),
            "{\"args\":[\"q\\b\\f\\n\\r\\t\\u0001\x7f\xc3\xa9\"],\"marker\":\"up\","
            "\"value\":\"a\\\"b\\\\c\"}");
  Object obj;
  obj.insert_or_assign("k", Value("v"));
  // An object value is first rendered to its text, and that text is then escaped as a JSON string.
  EXPECT_EQ(plugin_input("m", Value(obj), {}), R"({"args":[],"marker":"m","value":"{\"k\":v}"})");
}

TEST_F(PluginTest, OutputMapping) {
  struct Case {
    const char* output;
    Value expected;
  } cases[] = {
      {R"({"value":1})", Value(1)},
      {R"({"value":1.0})", Value(1.0)},
      {R"({"value":18446744073709551615})", Value(18446744073709551615.0)},
      {R"({"value":null})", Value()},
      {R"( {"value":[true,"x"],"other":1} )", Value(Array{Value(true), Value("x")})},
      {R"({"error":3,"value":2})", Value(2)},
      {R"({"value":1,"value":"last"})", Value("last")},
  };
  // The value field becomes a Value: 1 stays an integer, 1.0 stays a float, and a number past the
  // int64 range becomes a float. Other fields, surrounding spaces and an error field beside value
  // are ignored, and for a repeated key the last one wins.
  for (const Case& c : cases) {
    Fixed f;
    f.output = c.output;
    auto r = apply_fixed(f);
    ASSERT_TRUE(std::holds_alternative<Value>(r)) << c.output << ": " << error_of(r);
    EXPECT_EQ(std::get<Value>(r), c.expected) << c.output;
  }
  Fixed nested;
  // -0 has to come back as a float to keep its sign, while 0 stays an integer.
  nested.output = R"({"value":{"a":{"b":[-0,0]}}})";
  auto r = apply_fixed(nested);
  ASSERT_TRUE(std::holds_alternative<Value>(r)) << error_of(r);
  const Array& pair = std::get<Value>(r).as_object().at("a").as_object().at("b").as_array();
  ASSERT_TRUE(pair[0].is_float());
  EXPECT_TRUE(std::signbit(pair[0].as_float()));
  EXPECT_EQ(pair[1], Value(0));
}

TEST_F(PluginTest, OutputErrors) {
  struct Case {
    const char* output;
    const char* location;  // nullptr: where the output lies
    const char* error;     // a prefix of the expected message
  } cases[] = {
      {R"({"error":"bad"})", nullptr, "WASM marker 'upper' error: bad"},
      {"[1]", nullptr, "kivo_apply output missing 'value' field"},
      {R"({"x":1})", nullptr, "kivo_apply output missing 'value' field"},
      {R"({"value":)", nullptr, "kivo_apply returned invalid JSON: "},
      {"\xff", nullptr, "kivo_apply returned invalid UTF-8"},
      {"{}", "4398046511104", "kivo_apply returned invalid length"},           // length 0
      {"{}", "4398046773249", "kivo_apply returned invalid length"},           // length 262145
      {"{}", "281474976710658", "kivo_apply returned out-of-bounds pointer"},  // offset 65536
  };
  // Messages are compared by prefix, since JSON errors add detail after the colon. The locations
  // are packed values: 4398046511104 is offset 1024 with length 0, 4398046773249 is offset 1024
  // with length 262145, and 281474976710658 is offset 65536, one past the single 64 KiB page, with
  // length 2.
  for (const Case& c : cases) {
    Fixed f;
    f.output = c.output;
    if (c.location) f.output_location = c.location;
    std::string got = error_of(apply_fixed(f));
    EXPECT_EQ(got.substr(0, std::strlen(c.error)), c.error) << c.output << " -> " << got;
  }
  EXPECT_EQ(error_of(apply_fixed(Fixed{}, Value(std::string(MAX_WASM_TEXT_BYTES, 'x')))),
            "marker input too large");
  Fixed bad_alloc;
  // kivo_alloc returning -1 points the input write at the top of the 32-bit address space, far
  // outside the one-page memory.
  bad_alloc.alloc_result = -1;
  EXPECT_EQ(error_of(apply_fixed(bad_alloc)), "memory write failed: out of bounds memory access");
}

TEST_F(PluginTest, MarkerDiscoveryErrors) {
  struct Case {
    const char* markers;
    const char* location;
    const char* error;
  } cases[] = {
      {"[]", nullptr, "kivo_markers() returned empty list"},
      {"[1,2]", nullptr, "kivo_markers() returned invalid JSON: "},
      {"nope", nullptr, "kivo_markers() returned invalid JSON: "},
      {"[\"\xc0\"]", nullptr, "kivo_markers() returned invalid UTF-8"},
      {"[\"a\"]", "0", "kivo_markers() returned invalid length"},
      {"[\"a\"]", "281474976710657", "kivo_markers() returned out-of-bounds pointer"},
  };
  // These errors come from reading kivo_markers while loading. 281474976710657 packs offset 65536,
  // just past the page, with length 1; location 0 packs offset 0 with length 0.
  for (const Case& c : cases) {
    Fixed f;
    f.markers = c.markers;
    if (c.location) f.markers_location = c.location;
    std::string got = load_error(wat_to_wasm(f.wat()));
    EXPECT_EQ(got.substr(0, std::strlen(c.error)), c.error) << c.markers << " -> " << got;
  }
}

TEST_F(PluginTest, ModuleErrors) {
  // The wasm magic bytes followed by a version field of 2.
  EXPECT_EQ(load_error(std::string("\0asm\2\0\0\0", 8)),
            "WASM compile error: unknown binary version");
  EXPECT_EQ(load_error(plugin_wasm("simd")), "WASM compile error: unsupported feature: SIMD");
  EXPECT_EQ(load_error(plugin_wasm("import")), "WASM instantiation error: unknown import env.log");
  // loop_start spends all its fuel while being instantiated, before any export is called.
  EXPECT_EQ(load_error(plugin_wasm("loop_start")), "WASM instantiation error: all fuel consumed");
  EXPECT_EQ(load_error(wat_to_wasm("(module (memory (export \"memory\") 1))")),
            "missing kivo_markers export: export 'kivo_markers' not found");
  EXPECT_EQ(load_error(wat_to_wasm("(module (func (export \"kivo_markers\") (result i64) "
                                   "(i64.const 1)))")),
            "WASM module missing memory export");

  Fixed wrong_alloc;
  // Adds an unrelated export, then the replace below changes kivo_alloc's parameter to i64. The
  // module still loads, and the wrong signature is reported only when apply looks the export up.
  wrong_alloc.extra = "(func (export \"kivo_alloc2\") (param i64) (result i32) (i32.const 0))";
  std::string wat = wrong_alloc.wat();
  // 25 is the length of the matched text, so exactly that signature is replaced.
  wat.replace(wat.find("\"kivo_alloc\") (param i32)"), 25, "\"kivo_alloc\") (param i64)");
  EXPECT_EQ(error_of(load_ok(wat_to_wasm(wat)).apply("upper", Value(), {})),
            "missing kivo_alloc export: export 'kivo_alloc' has type (i64) -> i32, expected "
            "(i32) -> i32");
}

// Three ways a runaway call must end: an endless loop runs out of fuel, bulk memory work is
// charged per byte, and deep recursion exhausts the call stack.
TEST_F(PluginTest, FuelAndStackEndRunawayCalls) {
  WasmMarkerModule spin = load_ok(plugin_wasm("loop_apply"));
  EXPECT_EQ(error_of(spin.apply("spin", Value(), {})), "kivo_apply failed: all fuel consumed");
  // 10,000 fills of 64 KiB are few instructions but touch 640 MiB: bulk operations pay per byte.
  const char* fill = R"((module (memory (export "memory") 1)
    (data (i32.const 0) "[\"fill\"]")
    (func (export "kivo_markers") (result i64) (i64.const 8))
    (func (export "kivo_alloc") (param i32) (result i32) (i32.const 1024))
    (func (export "kivo_apply") (param i32 i32) (result i64) (local $n i32)
      (loop $again
        (memory.fill (i32.const 0) (i32.const 0) (i32.const 65536))
        (local.set $n (i32.add (local.get $n) (i32.const 1)))
        (br_if $again (i32.lt_u (local.get $n) (i32.const 10000))))
      (i64.const 0))))";
  EXPECT_EQ(error_of(load_ok(wat_to_wasm(fill)).apply("fill", Value(), {})),
            "kivo_apply failed: all fuel consumed");
  WasmMarkerModule deep = load_ok(plugin_wasm("recurse"));
  EXPECT_EQ(error_of(deep.apply("deep", Value(), {})), "kivo_apply failed: call stack exhausted");
}

TEST_F(PluginTest, RunBudgetSharesFuelAcrossCallsAndStopsOnRequest) {
  const std::string spin = plugin_wasm("loop_apply");
  const std::string used_up =
      "fuel error: plug-in fuel of this resolution used up (max 100000000 units)";
  WasmMarkerRuntime runtime;
  // The module is loaded against the runtime's budget, so loading and every later call draw on the
  // same fuel.
  ASSERT_EQ(
      runtime.register_module(module_of(WasmMarkerModule::from_bytes(spin, runtime.budget()))),
      std::nullopt);
  int ran_out = 0;
  // Each spin stops when its own fuel runs out. Ten spins drain the shared 100000000 units, and
  // the last two are refused with used_up.
  for (int i = 0; i < 12; ++i) {
    const std::string error = error_of(runtime.apply("spin", Value(), {}));
    if (error == "kivo_apply failed: all fuel consumed") {
      ++ran_out;
    } else {
      EXPECT_EQ(error, used_up) << i;
    }
  }
  EXPECT_EQ(ran_out, 10);  // loading took a little, so the tenth call got a little less
  EXPECT_EQ(runtime.budget()->fuel_left, 0u);
  EXPECT_EQ(load_error(spin, runtime.budget()), used_up);  // loading draws on it too

  // A stop request ends the running call at the next poll; later calls stop before they start.
  struct Polls {
    int count = 0;
    int stop_at = 3;
  } polls;
  WasmMarkerRuntime stopping;
  // The check receives the Polls pointer back as its void* and asks for a stop on its third poll.
  stopping.set_interrupt_check({[](void* p) {
                                  auto* state = static_cast<Polls*>(p);
                                  return ++state->count >= state->stop_at;
                                },
                                &polls});
  ASSERT_EQ(stopping.register_module(load_ok(spin)), std::nullopt);
  polls.count = 0;
  // The first call runs until the third poll stops it. The second is refused before it runs, so
  // count stays at 3.
  EXPECT_EQ(error_of(stopping.apply("spin", Value(), {})), "kivo_apply failed: interrupted");
  EXPECT_EQ(error_of(stopping.apply("spin", Value(), {})), "fuel error: interrupted");
  EXPECT_EQ(polls.count, 3);
  EXPECT_TRUE(stopping.budget()->interrupted);
  EXPECT_GT(stopping.budget()->fuel_left, MAX_RUN_PLUGIN_FUEL - 1'000'000);  // charged as used
}

TEST_F(PluginTest, MemoryAndTableLimitsHold) {
  // Growing page by page up to the 256 MiB limit stays cheap; the next page is refused.
  const char* grow = R"((module (memory (export "memory") 1)
    (data (i32.const 0) "[\"grow\"]") (data (i32.const 100) "{\"value\":0}")
    (func (export "kivo_markers") (result i64) (i64.const 8))
    (func (export "kivo_alloc") (param i32) (result i32) (i32.const 1024))
    (func (export "kivo_apply") (param i32 i32) (result i64)
      (loop $more (br_if $more (i32.ne (memory.grow (i32.const 1)) (i32.const -1))))
      (i32.store8 (i32.const 109) (i32.add (i32.const 48) (i32.eq (memory.size) (i32.const 4096))))
      (i64.const 0x640000000B))))";
  // The module grows memory one page at a time until memory.grow returns -1. It then stores '0'
  // plus one into byte 109, the digit of the 11-byte output at offset 100 (packed as
  // 0x640000000B), when the size is exactly 4096 pages, that is 256 MiB.
  auto r = load_ok(wat_to_wasm(grow)).apply("grow", Value(), {});
  ASSERT_TRUE(std::holds_alternative<Value>(r)) << error_of(r);
  EXPECT_EQ(std::get<Value>(r), Value(1));

  // 4097 pages is one page past the 4096-page cap.
  EXPECT_EQ(load_error(wat_to_wasm("(module (memory 4097))")),
            "WASM instantiation error: memory too large for this interpreter");
  // Seven tables of 600000 entries each, 4200000 in all, are refused.
  EXPECT_EQ(load_error(wat_to_wasm("(module (table 600000 funcref) (table 600000 funcref) "
                                   "(table 600000 funcref) (table 600000 funcref) "
                                   "(table 600000 funcref) (table 600000 funcref) "
                                   "(table 600000 funcref))")),
            "WASM instantiation error: table too large for this interpreter");
}

TEST_F(PluginTest, EveryCallStartsFromTheInitialState) {
  WasmMarkerModule m = load_ok(plugin_wasm("counter"));
  // The same result on three calls shows that no state from one apply reaches the next.
  for (int i = 0; i < 3; ++i) {
    auto r = m.apply("count", Value(), {});
    ASSERT_TRUE(std::holds_alternative<Value>(r)) << error_of(r);
    EXPECT_EQ(std::get<Value>(r), Value(1));
  }
}

TEST_F(PluginTest, SizeLimitIsCheckedBeforeParsing) {
  std::string base = plugin_wasm("echo");
  // Pad with a custom section (5-byte size field, empty name) to exactly the limit.
  std::size_t payload = MAX_WASM_MODULE_BYTES - base.size() - 7;
  std::string module = base;
  module += '\0';
  for (int i = 0; i < 5; ++i) {
    // The size covers the name-length byte plus the payload. It is written as LEB128 in five
    // groups of seven bits with the continuation bit on all but the last, which keeps the field
    // five bytes long for any size.
    std::uint32_t size = static_cast<std::uint32_t>(payload + 1);
    unsigned char b = (size >> (7 * i)) & 0x7F;
    module += static_cast<char>(i < 4 ? b | 0x80 : b);
  }
  module += '\0';
  module.append(payload, 'p');
  ASSERT_EQ(module.size(), MAX_WASM_MODULE_BYTES);
  EXPECT_EQ(load_ok(module).markers(), std::vector<std::string>{"echo"});
  // One byte over the limit is refused by size alone, although the bytes are not a module at all.
  EXPECT_EQ(load_error(std::string(MAX_WASM_MODULE_BYTES + 1, '\0')),
            "WASM module too large (2097153 bytes, max 2097152)");
  EXPECT_EQ(wasm_module_size_error(MAX_WASM_MODULE_BYTES), std::nullopt);
}

TEST_F(PluginTest, ExamplePackageUppercasesAndKeepsEscapes) {
  WasmMarkerModule m = load_ok(wat_to_wasm(read_all(KIVO_EXAMPLE_PLUGIN)));
  // The example plug-in upper-cases ASCII letters only; the two-byte character, quotes, backslash,
  // newline and control byte pass through unchanged.
  auto r = m.apply("upper", Value("caf\xc3\xa9 \"q\" \\ \n\x01xy"), {"n\"o"});
  ASSERT_TRUE(std::holds_alternative<Value>(r)) << error_of(r);
  EXPECT_EQ(std::get<Value>(r), Value("CAF\xc3\xa9 \"Q\" \\ \n\x01XY"));
  // A list is first rendered to the text "[a,1]", so the result is an upper-cased string, not a
  // list.
  EXPECT_EQ(std::get<Value>(m.apply("upper", Value(Array{Value("a"), Value(1)}), {})),
            Value("[A,1]"));
}

TEST_F(PluginTest, RuntimeRegistrationAndDispatch) {
  auto module_with = [](const char* markers) {
    Fixed f;
    f.markers = markers;
    // The output names the module's first marker: the character at index 2 is the letter inside
    // its quotes.
    f.output = R"({"value":"from )" + std::string(markers).substr(2, 1) + "\"}";
    return load_ok(wat_to_wasm(f.wat()));
  };
  WasmMarkerRuntime runtime;
  EXPECT_EQ(runtime.register_module(module_with(R"(["a","upper"])")), std::nullopt);
  // A rejected module registers none of its markers: "b" is unknown after the clash on "upper",
  // and "c" after the module lists it twice.
  EXPECT_EQ(runtime.register_module(module_with(R"(["b","upper"])")),
            "marker 'upper' already registered by another module");
  EXPECT_EQ(runtime.register_module(module_with(R"(["c","c"])")),
            "marker 'c' already registered by another module");
  EXPECT_TRUE(runtime.provides("upper"));
  EXPECT_FALSE(runtime.provides("b"));
  EXPECT_FALSE(runtime.provides("c"));
  // Only the first module was kept.
  EXPECT_EQ(runtime.modules().size(), 1u);
  EXPECT_EQ(std::get<Value>(runtime.apply("upper", Value(), {})), Value("from a"));
  EXPECT_EQ(error_of(runtime.apply("x", Value(), {})), "no WASM module provides marker 'x'");
}

}  // namespace
}  // namespace kivo
