// parse_active, parse_tool, load_active and their JSON forms: KIVO text resolved by the engine
// when it is active.

#include "arguments.hpp"
#include "conversion.hpp"
#include "errors.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"
#include "kivo/resolve.hpp"
#include "limit_report.hpp"
#include "module_functions.hpp"
#include "parse_to_python.hpp"

namespace kivo::py {

namespace {

// Parameter names for bind_active, in signature order. Only text is required, and the Signature
// built from them keeps the default positional limit, so all three may be given by position or by
// keyword.
constexpr const char* kActiveParams[] = {"text", "env", "base_path"};

// The arguments shared by the text functions: text, env=None, base_path=None.
struct ActiveCall {
  // Borrows the UTF-8 buffer of the text argument, so it is valid only during the call that bound
  // it.
  std::string_view text;
  // bind_active fills env and base_path here, and bind_tool fills all six resolution settings;
  // every other field keeps its Options default.
  Options options;
};

// Binds text, env and base_path in that order. The && chain stops at the first failing step, which
// leaves its Python error set and the later fields of `call` untouched.
bool bind_active(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 ActiveCall& call) {
  // One slot per kActiveParams entry. An omitted optional argument stays nullptr, which
  // environment_arg and optional_path_arg turn into nullopt.
  PyObject* bound[3];
  return bind_arguments({function, kActiveParams, 1}, args, nargs, kwnames, bound) &&
         text_arg(bound[0], "text", &call.text) &&
         environment_arg(bound[1], "env", &call.options.env) &&
         optional_path_arg(bound[2], "base_path", &call.options.base_path);
}

// parse_tool's arguments: text, env=None, base_path=None, then the other resolution settings by
// keyword only.
bool bind_tool(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               ActiveCall& call) {
  // Text followed by the six resolution settings, seven names in all.
  static constexpr auto kParams = with_resolution_settings({"text"});
  PyObject* bound[kParams.size()];
  // Only text is required, and only the first three names may be positional, so lang and the
  // settings after it are keyword-only. For example, parse_tool(t, None, ".", "de") raises "takes
  // 3 positional arguments but 4 were given".
  return bind_arguments({function, kParams, 1, 3}, args, nargs, kwnames, bound) &&
         text_arg(bound[0], "text", &call.text) &&
         resolution_settings_arg(std::span(bound).subspan(1), &call.options);
}

// The resolved root, or nothing with the Python error set: the parser refused the text, its limit
// warning was turned into an error, or a signal handler raised during the resolution.
std::optional<Value> resolved_root(std::string_view text, const Options& options,
                                   bool* schema = nullptr) {
  ParseResult result = parse_with(text, true);
  // The limit check runs before resolve, so a refused text or a limit warning turned into an error
  // returns nullopt here and is never resolved.
  if (!report_limits(result)) return std::nullopt;
  // python_interrupt lets a signal handler stop the resolution. Interrupted returns nullopt and
  // leaves the handler's exception in place. Any other status still yields the root.
  if (resolve(result, options, python_interrupt()) == ResolveStatus::Interrupted) {
    return std::nullopt;
  }
  // The schema flag is written only when the caller asks for it; tool_root uses it to choose the
  // shape that reshape_tool_output builds.
  if (schema != nullptr) *schema = result.schema;
  return std::move(result.root);
}

// The dict of a document that is never active or asks nothing of the resolver, built in one
// pass (nullptr with the Python error set on failure); nothing when it must be resolved.
std::optional<PyObject*> one_pass_dict(std::string_view text) {
  // A text the scan rules out as active goes straight to the one-pass dict builder. Even its
  // nullptr failure comes back as an engaged optional, so the caller returns it without trying the
  // resolver.
  if (!may_be_active(text)) return parse_to_dict(text);
  // The scan could not rule out resolution, so nullopt sends the caller to the full resolved path.
  if (may_need_resolution(text)) return std::nullopt;
  // The parse finds out what the scan could not see.
  bool needs_resolution = false;
  // The dict is built during the parse, and needs_resolution reports anything the parse met that
  // only the resolver can handle.
  PyObject* dict = parse_unresolved_to_dict(text, &needs_resolution);
  // A document the parse found to need resolution returns nullopt instead of the dict, and the
  // caller then resolves it.
  if (needs_resolution) return std::nullopt;
  return dict;
}

// About how many distinct keys the resolved tree of `text` holds, for the converter's key cache:
// one in 32 bytes of text, as for `parse`. Includes may add more; they then share the cache.
std::size_t expected_keys(std::string_view text) {
  // For example, a 65536-byte text gives a hint of 2048 keys, and any text shorter than 32 bytes
  // gives 0.
  return text.size() / 32;
}

// Resolves the document while capturing its schema flag, then reshapes the root into a tool call
// or tool declarations. A nullopt carries the Python error set by resolved_root.
std::optional<Value> tool_root(const ActiveCall& call) {
  bool schema = false;
  const auto root = resolved_root(call.text, call.options, &schema);
  if (!root) return std::nullopt;
  return reshape_tool_output(*root, schema);
}

// The directory part of a file path: "" for a bare name, nullopt when there is none ("/", "").
std::optional<std::string> directory_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are trimmed first but one is always kept, so "/" stays "/" and "a/b//"
  // becomes "a/b".
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  // A bare name such as "app.kivo" has no slash and gives an empty string, not nullopt.
  if (slash == std::string_view::npos) return std::string();
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // "/app.kivo" leaves an empty directory part, which maps back to "/". "a//b" gives "a/", which
  // is trimmed to "a".
  return std::string(dir.empty() ? std::string_view("/") : dir);
}

PyObject* parse_active(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ActiveCall call;
  // Binding runs outside guarded because the binding helpers raise their own Python errors and
  // return false.
  if (!bind_active("parse_active", args, nargs, kwnames, call)) return nullptr;
  // guarded turns a C++ exception thrown by the body into a Python exception, so nothing escapes
  // into the interpreter.
  return guarded([&]() -> PyObject* {
    // The one-pass path is tried first and answers any document that needs no resolver, including
    // a failure returned as nullptr.
    if (const auto dict = one_pass_dict(call.text)) return *dict;
    auto root = resolved_root(call.text, call.options);
    // value_to_py consumes the root by move; the key estimate sizes its key cache.
    return root ? value_to_py(std::move(*root), expected_keys(call.text)) : nullptr;
  });
}

PyObject* parse_active_to_json(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  ActiveCall call;
  if (!bind_active("parse_active_to_json", args, nargs, kwnames, call)) return nullptr;
  return guarded([&]() -> PyObject* {
    // Only the may_be_active scan decides here. Unlike parse_active, there is no one-pass JSON
    // path for a text that might be active, so such a text is always fully resolved.
    if (!may_be_active(call.text)) return parse_to_json_str(call.text);
    const auto root = resolved_root(call.text, call.options);
    return root ? to_py_str(to_json(*root)) : nullptr;
  });
}

PyObject* parse_tool(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ActiveCall call;
  if (!bind_tool("parse_tool", args, nargs, kwnames, call)) return nullptr;
  return guarded([&]() -> PyObject* {
    // Every parse_tool call resolves, since the tool reshaping needs the resolved root and the
    // schema flag.
    auto root = tool_root(call);
    return root ? value_to_py(std::move(*root), expected_keys(call.text)) : nullptr;
  });
}

PyObject* parse_tool_to_json(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  ActiveCall call;
  if (!bind_tool("parse_tool_to_json", args, nargs, kwnames, call)) return nullptr;
  return guarded([&]() -> PyObject* {
    const auto root = tool_root(call);
    return root ? to_py_str(to_json(*root)) : nullptr;
  });
}

PyObject* resolve_document(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Text, the six resolution settings, then json: eight names. Only text may be positional, so env
  // and every name after it are keyword-only.
  static constexpr auto kParams = with_resolution_settings({"text"}, std::array{"json"});
  PyObject* bound[kParams.size()];
  ActiveCall call;
  bool json = false;
  // json is the last slot; when omitted, flag_arg leaves it false.
  if (!bind_arguments({"resolve", kParams, 1, 1}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "text", &call.text) ||
      !resolution_settings_arg(std::span(bound).subspan(1), &call.options) ||
      !flag_arg(bound[kParams.size() - 1], "json", &json)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    auto root = resolved_root(call.text, call.options);
    if (!root) return nullptr;
    // Both output forms are built from the same resolved root. The JSON form is converted to a
    // str, and the dict form consumes the root.
    return json ? to_py_str(to_json(*root))
                : value_to_py(std::move(*root), expected_keys(call.text));
  });
}

PyObject* load_active(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // file_path is required; both parameters may be given by position.
  static constexpr const char* kParams[] = {"file_path", "base_path"};
  PyObject* bound[2];
  PathArgument path;
  Options options;
  if (!bind_arguments({"load_active", kParams, 1}, args, nargs, kwnames, bound) ||
      !path_arg(bound[0], "file_path", &path) ||
      !optional_path_arg(bound[1], "base_path", &options.base_path)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    // When the read fails, read_document_arg has already raised OSError or ValueError.
    const std::optional<std::string> text = read_document_arg(path);
    if (!text) return nullptr;
    // The one-pass path ignores base_path, so a document needing no resolution never looks at the
    // file's directory.
    if (const auto dict = one_pass_dict(*text)) return *dict;
    // Only when no base_path was given, the file's own directory is taken from its file-system
    // bytes. For example, "conf/app.kivo" gives "conf" and "app.kivo" gives "". A path with no
    // directory part leaves base_path unset.
    if (!options.base_path) options.base_path = directory_of(path.bytes);
    auto root = resolved_root(*text, options);
    if (!root) return nullptr;
    // A root that is not an object becomes an empty dict, so a successful call always returns a
    // dict.
    return value_to_py(root->is_object() ? std::move(*root) : Value(Object{}),
                       expected_keys(*text));
  });
}

}  // namespace

// The docstring starts with "name(args)\n--\n\n", the form CPython reads as the function's text
// signature; the rest is the help text.
const PyMethodDef kParseActiveToJsonMethod =
    fast_method("parse_active_to_json", parse_active_to_json,
                R"doc(parse_active_to_json(text, env=None, base_path=None)
--

Like parse_active, but returns canonical JSON text (compact, keys sorted),
for callers that pass text rather than Python objects.

Returns a str.
Raises TypeError for arguments of the wrong type.

>>> parse_active_to_json("!active\nreplicas 3\ntotal:calc replicas * 250\n")
'{"replicas":3,"total":750}')doc");

const PyMethodDef kParseToolToJsonMethod = fast_method(
    "parse_tool_to_json", parse_tool_to_json,
    R"doc(parse_tool_to_json(text, env=None, base_path=None, *, lang=None, region=None, packages_dir=None, max_include_depth=None)
--

Like parse_tool, but returns canonical JSON text (compact, keys sorted).

Returns a str.
Raises TypeError for arguments of the wrong type, ValueError for a
max_include_depth outside 0 to 16.

>>> parse_tool_to_json("!tool\nsearch\n  q shoes\n")
'{"params":{"q":"shoes"},"tool":"search"}')doc");

const PyMethodDef kParseActiveMethod =
    fast_method("parse_active", parse_active, R"doc(parse_active(text, env=None, base_path=None)
--

Parse KIVO text and, when it is an !active document, compute its markers
(env, calc, ref, include, ...). A document without !active comes back as
parse gives it.

env        dict of str to str: the only variables the env marker sees
           (None: the process environment).
base_path  directory, str or os.PathLike, that include and file markers
           read from and may not leave (None: the current directory).

resolve takes the other settings (language, region, packages folder,
include depth). A problem inside the document does not raise: its key
holds an error text such as "CALC_ERR: ...".

Returns a new dict.
Raises TypeError for arguments of the wrong type.

>>> parse_active("!active\nport:env:default:8080 APP_PORT\n", env={"APP_PORT": "9000"})
{'port': 9000})doc");

const PyMethodDef kParseToolMethod = fast_method(
    "parse_tool", parse_tool,
    R"doc(parse_tool(text, env=None, base_path=None, *, lang=None, region=None, packages_dir=None, max_include_depth=None)
--

Parse a !tool document into a tool call, {"tool": name, "params": {...}},
or, with !schema, into tool declarations, {"tools": [{"name": ...,
"params": {...}}, ...]}. An !active document is resolved first, with the
settings of resolve (env, base_path, lang, region, packages_dir,
max_include_depth).

Returns a new dict.
Raises TypeError for arguments of the wrong type, ValueError for a
max_include_depth outside 0 to 16.

>>> parse_tool("!tool\nsearch\n  q shoes\n  limit 5\n") == {
...     "tool": "search", "params": {"q": "shoes", "limit": 5}}
True)doc");

const PyMethodDef kResolveMethod = fast_method(
    "resolve", resolve_document,
    R"doc(resolve(text, *, env=None, base_path=None, lang=None, region=None, packages_dir=None, max_include_depth=None, json=False)
--

Parse KIVO text and, when it is an !active document, compute its markers
with every setting of a resolution in reach:

env                dict of str to str: the only variables the env marker
                   sees (None: the process environment).
base_path          directory, str or os.PathLike, that include and file
                   markers read from and may not leave (None: ".").
lang               language code for i18n translations and plural rules
                   (None: "en").
region             region code for the geo marker (None: "US").
packages_dir       folder of the packages named by !use, joined onto
                   base_path; an absolute path is used as it is
                   (None: "./kivo_packages").
max_include_depth  deepest include or package nesting still loaded,
                   0 to 16 (None: 16).
json               True returns canonical JSON text instead of a dict.

A problem inside the document does not raise: its key holds an error text
such as "CALC_ERR: ...".

Returns a new dict, or a str when json is True.
Raises TypeError for arguments of the wrong type, ValueError for a
max_include_depth outside 0 to 16.

>>> doc = "!active\nn 3\nfiles:i18n:n\n  en\n    one {count} file\n    other {count} files\n  de\n    one {count} Datei\n    other {count} Dateien\n"
>>> resolve(doc, lang="de")["files"]
'3 Dateien')doc");

const PyMethodDef kLoadActiveMethod =
    fast_method("load_active", load_active, R"doc(load_active(file_path, base_path=None)
--

Read a KIVO file (UTF-8) and parse it like parse_active, without an
environment map (env markers read the process environment). Includes and
file markers are read below base_path, by default the file's own folder.
A document whose root is not an object gives an empty dict.

file_path and base_path are str or os.PathLike.

Returns a new dict.
Raises OSError when the file cannot be read: the subclass for the system
error (FileNotFoundError, PermissionError, ...) with errno, strerror and
filename set, or a plain OSError "stream did not contain valid UTF-8".

>>> import pathlib, tempfile
>>> path = pathlib.Path(tempfile.mkdtemp()) / "app.kivo"
>>> _ = path.write_text("!active\nworkers 4\nthreads:calc workers * 2\n")
>>> load_active(path) == {"workers": 4, "threads": 8}
True)doc");

}  // namespace kivo::py
