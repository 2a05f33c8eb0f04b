// parse_active, parse_tool, load_active and their JSON forms: KIVO text resolved by the engine
// when it is active.

#include "arguments.hpp"
#include "conversion.hpp"
#include "engine/resolve.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "lib.hpp"
#include "module_functions.hpp"
#include "parser.hpp"

namespace kivo::py {

namespace {

constexpr const char* kActiveParams[] = {"text", "env", "base_path"};

// The parser reads at most MAX_TEXT_BYTES and cuts on a character boundary, which it finds by
// looking at the byte after the cut: keeping a few bytes more gives it what the whole file shows.
constexpr std::size_t kLoadKeepBytes = MAX_TEXT_BYTES + 4;

// The arguments shared by the text functions: text, env=None, base_path=None.
struct ActiveCall {
  std::string_view text;
  Options options;
};

// The engine's "stop now?", answered from the interpreter's pending signals: true when a signal
// handler raised (Ctrl-C), whose exception then stays set for the caller to return.
bool signal_raised(void*) {
  return PyErr_CheckSignals() != 0;
}

bool bind_active(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 ActiveCall& call) {
  PyObject* bound[3];
  call.options.interrupt = InterruptCheck{signal_raised, nullptr};
  return bind_arguments({function, kActiveParams, 1}, args, nargs, kwnames, bound) &&
         text_arg(bound[0], "text", &call.text) &&
         environment_arg(bound[1], "env", &call.options.env) &&
         optional_text_arg(bound[2], "base_path", &call.options.base_path);
}

// The resolved root, or nullopt with the exception set when a signal interrupted the run.
std::optional<Value> resolved_root(std::string_view text, const Options& options,
                                   bool* schema = nullptr) {
  ParseResult result = parse_with(text, true);
  resolve(result, options);
  if (PyErr_Occurred()) return std::nullopt;
  if (schema != nullptr) *schema = result.schema;
  return std::move(result.root);
}

std::optional<Value> tool_root(const ActiveCall& call) {
  bool schema = false;
  const std::optional<Value> root = resolved_root(call.text, call.options, &schema);
  if (!root) return std::nullopt;
  return reshape_tool_output(*root, schema);
}

// The directory part of a file path: "" for a bare name, nullopt when there is none ("/", "").
std::optional<std::string> directory_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir.empty() ? std::string_view("/") : dir);
}

PyObject* parse_active(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ActiveCall call;
  if (!bind_active("parse_active", args, nargs, kwnames, call)) return nullptr;
  return guarded([&]() -> PyObject* {
    const auto root = resolved_root(call.text, call.options);
    return root ? value_to_py(*root) : nullptr;
  });
}

PyObject* parse_active_to_json(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  ActiveCall call;
  if (!bind_active("parse_active_to_json", args, nargs, kwnames, call)) return nullptr;
  return guarded([&]() -> PyObject* {
    const auto root = resolved_root(call.text, call.options);
    return root ? to_py_str(to_json(*root)) : nullptr;
  });
}

PyObject* parse_tool(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ActiveCall call;
  if (!bind_active("parse_tool", args, nargs, kwnames, call)) return nullptr;
  return guarded([&]() -> PyObject* {
    const auto root = tool_root(call);
    return root ? value_to_py(*root) : nullptr;
  });
}

PyObject* parse_tool_to_json(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  ActiveCall call;
  if (!bind_active("parse_tool_to_json", args, nargs, kwnames, call)) return nullptr;
  return guarded([&]() -> PyObject* {
    const auto root = tool_root(call);
    return root ? to_py_str(to_json(*root)) : nullptr;
  });
}

PyObject* load_active(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"file_path", "base_path"};
  PyObject* bound[2];
  std::string_view path;
  Options options;
  options.interrupt = InterruptCheck{signal_raised, nullptr};
  if (!bind_arguments({"load_active", kParams, 1}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "file_path", &path) ||
      !optional_text_arg(bound[1], "base_path", &options.base_path)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    auto read = read_utf8_file(path, kLoadKeepBytes);
    if (auto* error = std::get_if<FileError>(&read)) return raise_os_error(error->message);
    if (!options.base_path) options.base_path = directory_of(path);
    const auto root = resolved_root(std::get<std::string>(read), options);
    if (!root) return nullptr;
    const Object* object = root->if_object();
    return object_to_py(object != nullptr ? *object : Object{});
  });
}

}  // namespace

const PyMethodDef kParseActiveToJsonMethod = fast_method(
    "parse_active_to_json", parse_active_to_json,
    "parse_active_to_json(text, env=None, base_path=None)\n--\n\n"
    "Same as `parse_active` but returns **canonical JSON** (sorted keys) \xE2\x80\x94 eases "
    "non-Python callers (e.g. Mojo via `Python.import_module`). ");

const PyMethodDef kParseToolToJsonMethod =
    fast_method("parse_tool_to_json", parse_tool_to_json,
                "parse_tool_to_json(text, env=None, base_path=None)\n--\n\n"
                "Same as `parse_tool` but returns **canonical JSON** string. ");

const PyMethodDef kParseActiveMethod =
    fast_method("parse_active", parse_active,
                "parse_active(text, env=None, base_path=None)\n--\n\n"
                "Parse with engine resolution (!active mode).\n"
                "Accepts optional env dict and base_path for :env and :include resolution. ");

const PyMethodDef kParseToolMethod = fast_method(
    "parse_tool", parse_tool,
    "parse_tool(text, env=None, base_path=None)\n--\n\n"
    "Parse a `!tool` KIVO string. Returns `{ tool: \"name\", params: { ... } }` for calls,\n"
    "or `{ tools: [ { name, params } ] }` for schema definitions.\n"
    "If the text is also `!active`, markers are resolved before reshaping. ");

const PyMethodDef kLoadActiveMethod = fast_method(
    "load_active", load_active,
    "load_active(file_path, base_path=None)\n--\n\n"
    "Load, parse and resolve a .kivo file with !active engine. Returns a Python dict. ");

}  // namespace kivo::py
