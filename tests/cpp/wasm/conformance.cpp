// Runs the WebAssembly core test scripts against our interpreter.
//
// usage: wasm_conformance <suite dir> <work dir> <wast2json> [script names...]
//
// Every script is converted with `wast2json --enable-all` into the work directory, then each of
// its commands is driven through decoding, validation, instantiation and execution. Prints
// passed/failed/skipped per script; exits 1 if any command failed, 77 (skip) without the suite.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wasm/instance.hpp"
#include "wasm/module.hpp"

namespace fs = std::filesystem;
using namespace kivo::wasm;

namespace {

// Every command that is not run, with the reason. `line` 0 covers the whole script, `command`
// nullptr covers every command kind; script "*" covers every script.
struct Skip {
  // Script stem as taken from the file name, or "*" to match every script.
  const char* script;
  int line;
  // Command kind, with "/" and the module type appended when the command has one, as run builds
  // it; nullptr matches any kind.
  const char* command;
  const char* reason;
};

// Text-form malformed modules are skipped in every script, since load reads only binary module
// files.
const Skip kSkips[] = {
    {"*", 0, "assert_malformed/text",
     "text-format module: the interpreter reads only the binary form"},
};

// Returns the first kSkips entry that matches script, line and command, or nullptr; when several
// entries match, their order decides which reason applies.
const Skip* find_skip(const std::string& script, int line, const std::string& command) {
  for (const Skip& s : kSkips) {
    if (std::string(s.script) != "*" && s.script != script) continue;
    if (s.line != 0 && s.line != line) continue;
    if (s.command && s.command != command) continue;
    return &s;
  }
  return nullptr;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What one expected result accepts: exact bits, any NaN of a class, or any non-null reference.
struct Expected {
  ValType type;
  enum class Kind { Bits, CanonicalNan, ArithmeticNan, AnyRef } kind = Kind::Bits;
  // Raw bit pattern; references are shifted by one, as parse_bits does.
  std::uint64_t bits = 0;
};

// Maps the type names used in the JSON to ValType; any other name becomes Unknown, which
// parse_bits reads as a plain number.
ValType type_of(const std::string& t) {
  if (t == "i32") return ValType::I32;
  if (t == "i64") return ValType::I64;
  if (t == "f32") return ValType::F32;
  if (t == "f64") return ValType::F64;
  if (t == "funcref") return ValType::FuncRef;
  if (t == "externref") return ValType::ExternRef;
  return ValType::Unknown;
}

// Host references of the scripts are small numbers; 0 stays null, so N is kept as N + 1.
std::uint64_t parse_bits(ValType t, const std::string& v) {
  // For example, "3" becomes 4 and "null" becomes 0, so 0 in a reference slot always means null.
  // std::stoull throws on text that is not a number, which ends the program.
  if (t == ValType::FuncRef || t == ValType::ExternRef) return v == "null" ? 0 : std::stoull(v) + 1;
  return std::stoull(v);
}

// Reads one entry of an expected array; an entry without a value field accepts any non-null
// reference.
Expected parse_expected(const rapidjson::Value& j) {
  Expected e;
  e.type = type_of(j["type"].GetString());
  if (!j.HasMember("value")) {
    e.kind = Expected::Kind::AnyRef;
    return e;
  }
  std::string v = j["value"].GetString();
  // NaN patterns are left to matches to compare by class, and a non-null funcref accepts any
  // non-null result rather than exact bits.
  if (v == "nan:canonical")
    e.kind = Expected::Kind::CanonicalNan;
  else if (v == "nan:arithmetic")
    e.kind = Expected::Kind::ArithmeticNan;
  else if (e.type == ValType::FuncRef && v != "null")
    e.kind = Expected::Kind::AnyRef;
  else
    e.bits = parse_bits(e.type, v);
  return e;
}

// Compares one result with e. i32 and f32 compare only the low 32 bits, so whatever the upper half
// of the 64-bit slot holds is ignored.
bool matches(const Expected& e, std::uint64_t got) {
  bool f32 = e.type == ValType::F32;
  switch (e.kind) {
    case Expected::Kind::Bits:
      if (e.type == ValType::I32 || f32) return (got & 0xFFFFFFFFu) == (e.bits & 0xFFFFFFFFu);
      return got == e.bits;
    case Expected::Kind::CanonicalNan:
      // Canonical NaN ignores the sign and needs all exponent bits plus only the top fraction bit.
      // For example, f32 0xFFC00000 masks to 0x7FC00000 and matches.
      return f32 ? (got & 0x7FFFFFFFu) == 0x7FC00000u
                 : (got & 0x7FFFFFFFFFFFFFFFull) == 0x7FF8000000000000ull;
    case Expected::Kind::ArithmeticNan:
      // Arithmetic NaN needs the exponent bits and the top fraction bit set; the other fraction
      // bits and the sign may be anything.
      return f32 ? (got & 0x7FC00000u) == 0x7FC00000u
                 : (got & 0x7FF8000000000000ull) == 0x7FF8000000000000ull;
    case Expected::Kind::AnyRef:
      // References are stored as N + 1, so any nonzero slot is a non-null reference.
      return got != 0;
  }
  return false;
}

// Runs one script's commands against a single Store, so modules instantiated by earlier commands
// stay available to later actions and imports.
class ScriptRunner {
 public:
  ScriptRunner(std::string script, fs::path dir)
      : script_(std::move(script)), dir_(std::move(dir)) {
    // No fuel limit for the suite: effectively endless.
    store_.fuel = ~std::uint64_t{0} >> 1;
    // The spectest imports must exist before the first module command, whose imports resolve
    // against them.
    make_spectest();
  }

  // Walks the commands in script order, because each module command changes which instance later
  // actions target. Each command is counted once as passed, failed or skipped.
  void run(const rapidjson::Value& commands) {
    for (const auto& c : commands.GetArray()) {
      std::string type = c["type"].GetString();
      int line = c["line"].GetInt();
      std::string key = type;
      // The key has the same shape as Skip::command, for example "assert_malformed/text".
      if (c.HasMember("module_type")) key += std::string("/") + c["module_type"].GetString();
      if (const Skip* s = find_skip(script_, line, key)) {
        (void)s;
        ++skipped;
        continue;
      }
      std::string why = command(type, c);
      if (why.empty()) {
        ++passed;
      } else {
        ++failed;
        // Only the first 12 failures of a script are printed, while the counts include all of
        // them.
        if (failed <= 12)
          std::printf("  FAIL %s:%d %s: %s\n", script_.c_str(), line, type.c_str(), why.c_str());
      }
    }
  }

  // Tallies that main reads after run returns.
  int passed = 0, failed = 0, skipped = 0;

 private:
  // Builds the spectest module the scripts import from: print functions that do nothing and return
  // no results, four immutable globals, a funcref table with limits 10 and 20, and a memory with
  // limits 1 and 2 pages.
  void make_spectest() {
    auto host = [](std::vector<ValType> params) { return FuncType{std::move(params), {}}; };
    auto noop = [](std::span<const std::uint64_t>, std::span<std::uint64_t>) -> const char* {
      return nullptr;
    };
    auto add_func = [&](const char* name, std::vector<ValType> params) {
      spectest_[name] = {ExternKind::Func, store_.add_host_function(host(std::move(params)), noop)};
    };
    add_func("print", {});
    add_func("print_i32", {ValType::I32});
    add_func("print_i64", {ValType::I64});
    add_func("print_f32", {ValType::F32});
    add_func("print_f64", {ValType::F64});
    add_func("print_i32_f32", {ValType::I32, ValType::F32});
    add_func("print_f64_f64", {ValType::F64, ValType::F64});
    spectest_["global_i32"] = {ExternKind::Global, store_.add_global({ValType::I32, false}, 666)};
    spectest_["global_i64"] = {ExternKind::Global, store_.add_global({ValType::I64, false}, 666)};
    spectest_["global_f32"] = {ExternKind::Global,
                               store_.add_global({ValType::F32, false}, 0x4426A666u)};  // 666.6
    spectest_["global_f64"] = {ExternKind::Global,
                               store_.add_global({ValType::F64, false}, 0x4084D4CCCCCCCCCDull)};
    spectest_["table"] = {ExternKind::Table, store_.add_table({ValType::FuncRef, {10, 20}})};
    spectest_["memory"] = {ExternKind::Memory, store_.add_memory({{1, 2}})};
  }

  // Import resolver: spectest names come from the host map, and other module names from instances
  // registered by a register command. nullopt for an unknown module or name.
  std::optional<ExternVal> resolve(std::string_view module, std::string_view name) {
    if (module == "spectest") {
      auto it = spectest_.find(std::string(name));
      if (it == spectest_.end()) return std::nullopt;
      return it->second;
    }
    auto it = registered_.find(std::string(module));
    if (it == registered_.end()) return std::nullopt;
    return it->second->find_export(name);
  }

  // Reads the command's binary file from the script's work directory and compiles it; callers
  // treat a null result as rejection, with the reason in error.
  std::shared_ptr<const Module> load(const rapidjson::Value& c, std::string& error) {
    std::string bytes = read_file(dir_ / c["filename"].GetString());
    return compile_module(bytes, error);
  }

  // Returns an empty result when compilation fails, so callers check error before reading r.
  InstantiateResult instantiate_file(const rapidjson::Value& c, std::string& error) {
    auto m = load(c, error);
    if (!m) return {};
    return instantiate(store_, m, [this](std::string_view mod, std::string_view name) {
      return resolve(mod, name);
    });
  }

  // Picks the instance named by the action's module field, or the most recent module; null when
  // neither exists.
  Instance* instance_for(const rapidjson::Value& action) {
    if (action.HasMember("module")) {
      auto it = named_.find(action["module"].GetString());
      return it == named_.end() ? nullptr : it->second;
    }
    return current_;
  }

  // Runs an action; returns an empty string and the results, or a failure description.
  std::string act(const rapidjson::Value& action, std::vector<std::uint64_t>& results,
                  const char*& trap) {
    // Cleared first so that the get path and early failures never leave a trap text from an
    // earlier call.
    trap = nullptr;
    Instance* inst = instance_for(action);
    if (!inst) return "no such module instance";
    const auto& fv = action["field"];
    // Built with the explicit length so that field names containing NUL bytes survive.
    std::string field(fv.GetString(), fv.GetStringLength());
    std::string type = action["type"].GetString();
    if (type == "get") {
      auto e = inst->find_export(field);
      if (!e || e->kind != ExternKind::Global) return "no global export " + field;
      // get reads the global's current value without running code, so it never traps.
      results = {static_cast<GlobalInst*>(e->ptr)->value};
      return {};
    }
    FuncInst* f = inst->find_function(field);
    if (!f) return "no function export " + field;
    std::vector<std::uint64_t> args;
    // Arguments use the same encoding as expected values, so references arrive as N + 1.
    for (const auto& a : action["args"].GetArray())
      args.push_back(parse_bits(type_of(a["type"].GetString()), a["value"].GetString()));
    // A null trap means the call returned normally and results holds its outputs.
    trap = invoke(store_, f, args, results);
    return {};
  }

  // Runs one command; an empty string means it passed, otherwise the text says why it failed.
  std::string command(const std::string& type, const rapidjson::Value& c) {
    std::string error;
    if (type == "module") {
      InstantiateResult r = instantiate_file(c, error);
      if (!error.empty()) return "compile failed: " + error;
      if (!r.error.empty()) return "instantiation failed: " + r.error;
      // Later actions without a module field and unnamed register commands use this instance.
      current_ = r.instance;
      if (c.HasMember("name")) named_[c["name"].GetString()] = r.instance;
      return {};
    }
    if (type == "register") {
      Instance* inst = current_;
      // operator[] inserts null for an unknown name, which the next check then reports.
      if (c.HasMember("name")) inst = named_[c["name"].GetString()];
      if (!inst) return "nothing to register";
      registered_[c["as"].GetString()] = inst;
      return {};
    }
    if (type == "action" || type == "assert_return" || type == "assert_trap" ||
        type == "assert_exhaustion") {
      std::vector<std::uint64_t> results;
      const char* trap;
      std::string why = act(c["action"], results, trap);
      if (!why.empty()) return why;
      // A plain action passes unless it traps; its results are not checked.
      if (type == "action") return trap ? std::string("trapped: ") + trap : "";
      if (type == "assert_trap" || type == "assert_exhaustion") {
        std::string text = c["text"].GetString();
        if (!trap) return "no trap, expected " + text;
        // Either text may say more than the other ("unreachable executed", "element 2").
        std::string_view ours = trap;
        // Only the shared prefix is compared, so "unreachable" matches "unreachable executed",
        // while different wording fails.
        std::size_t common = std::min(ours.size(), text.size());
        if (ours.substr(0, common) != std::string_view(text).substr(0, common))
          return std::string("trapped with \"") + trap + "\", expected " + text;
        return {};
      }
      if (trap) return std::string("trapped: ") + trap;
      const auto& expected = c["expected"].GetArray();
      // The count is checked first, so results[i] below stays in range.
      if (expected.Size() != results.size()) return "result count differs";
      for (rapidjson::SizeType i = 0; i < expected.Size(); ++i) {
        Expected e = parse_expected(expected[i]);
        if (!matches(e, results[i])) {
          char buf[128];
          std::snprintf(buf, sizeof buf, "result %u: got 0x%llx, expected %s", i,
                        static_cast<unsigned long long>(results[i]),
                        expected[i].HasMember("value") ? expected[i]["value"].GetString() : "ref");
          return buf;
        }
      }
      return {};
    }
    if (type == "assert_invalid" || type == "assert_malformed") {
      auto m = load(c, error);
      // Passing only needs the module to be rejected; the rejection text is not compared with the
      // expected one.
      if (m) return std::string("accepted, expected: ") + c["text"].GetString();
      return {};
    }
    if (type == "assert_unlinkable") {
      InstantiateResult r = instantiate_file(c, error);
      if (!error.empty()) return "compile failed: " + error;
      if (r.error.empty()) return "linked, expected: " + std::string(c["text"].GetString());
      // A link failure must be reported without a trap; a trap here counts as the wrong kind of
      // failure.
      if (r.trapped) return "trapped instead of failing to link: " + r.error;
      return {};
    }
    if (type == "assert_uninstantiable") {
      InstantiateResult r = instantiate_file(c, error);
      if (!error.empty()) return "compile failed: " + error;
      // This command passes only when instantiation ends in a trap; a link error or a clean
      // instantiation fails it.
      if (!r.trapped) return "no trap during instantiation: " + r.error;
      return {};
    }
    return "unknown command " + type;
  }

  std::string script_;
  fs::path dir_;
  Store store_;
  // Host exports of the spectest module, by field name.
  std::map<std::string, ExternVal> spectest_;
  // Instances by the $name given in module commands, for actions and register commands that name
  // one.
  std::map<std::string, Instance*> named_;
  // Instances by the name given in register commands; resolve searches these for imports.
  std::map<std::string, Instance*> registered_;
  // Most recently instantiated module, the target of actions without a module field.
  Instance* current_ = nullptr;
};

}  // namespace

// Exit status: 2 for bad usage, 77 when the suite directory is missing, otherwise 1 if any command
// or script conversion failed and 0 if none did.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <suite dir> <work dir> <wast2json> [scripts...]\n", argv[0]);
    return 2;
  }
  fs::path suite = argv[1], work = argv[2];
  std::string wast2json = argv[3];
  if (!fs::is_directory(suite)) {
    std::printf("SKIPPED: WebAssembly test suite not found at %s\n", suite.c_str());
    return 77;
  }
  // Script stems from the remaining arguments; when there are none, every script runs.
  std::vector<std::string> only(argv + 4, argv + argc);
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(suite))
    if (e.path().extension() == ".wast") scripts.push_back(e.path());
  // Sorting makes the run order and the printed report independent of directory order.
  std::sort(scripts.begin(), scripts.end());

  int total_pass = 0, total_fail = 0, total_skip = 0;
  for (const fs::path& wast : scripts) {
    std::string name = wast.stem().string();
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    fs::path dir = work / name;
    // Each script gets its own directory, because load looks for module files next to the JSON.
    fs::create_directories(dir);
    fs::path json = dir / (name + ".json");
    // The converter's output is discarded; only its exit status is used.
    std::string cmd = "'" + wast2json + "' --enable-all '" + wast.string() + "' -o '" +
                      json.string() + "' > /dev/null 2>&1";
    // A script that cannot be converted counts as a single failure.
    if (std::system(cmd.c_str()) != 0) {
      std::printf("%-28s FAILED: wast2json could not convert the script\n", name.c_str());
      ++total_fail;
      continue;
    }
    rapidjson::Document doc;
    std::string text = read_file(json);
    doc.Parse(text.c_str());
    if (doc.HasParseError() || !doc.HasMember("commands")) {
      std::printf("%-28s FAILED: unreadable wast2json output\n", name.c_str());
      ++total_fail;
      continue;
    }
    // A fresh runner per script gives each one its own Store and instance maps, so no module
    // carries over between scripts.
    ScriptRunner runner(name, dir);
    runner.run(doc["commands"]);
    std::printf("%-28s passed %5d  failed %4d  skipped %4d\n", name.c_str(), runner.passed,
                runner.failed, runner.skipped);
    total_pass += runner.passed;
    total_fail += runner.failed;
    total_skip += runner.skipped;
  }
  std::printf("TOTAL passed %d, failed %d, skipped %d\n", total_pass, total_fail, total_skip);
  std::printf("Skip reasons:\n");
  for (const Skip& s : kSkips)
    std::printf("  %s:%d %s: %s\n", s.script, s.line, s.command ? s.command : "*", s.reason);
  // Skipped commands never make the run fail.
  return total_fail ? 1 : 0;
}
