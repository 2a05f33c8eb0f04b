// parse and parse_to_json: KIVO text to a dict or to canonical JSON, without resolution.

#include "arguments.hpp"
#include "errors.hpp"
#include "module_functions.hpp"
#include "parse_to_python.hpp"

namespace kivo::py {

namespace {

// Binds the one argument, by position or by the name text, and returns nullptr with the Python
// error already set when that fails; parse_to_dict then builds the dict in one pass and reports
// the limits reached.
PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!bind_single_text("parse", "text", args, nargs, kwnames, &text)) return nullptr;
  return guarded([&] { return parse_to_dict(text); });
}

// Binds its argument as parse does; parse_to_json_str writes the JSON without a value tree, so no
// dict is built on the way.
PyObject* parse_to_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!bind_single_text("parse_to_json", "text", args, nargs, kwnames, &text)) return nullptr;
  return guarded([&] { return parse_to_json_str(text); });
}

}  // namespace

// The doc's first line and the "--" line give CPython the call signature it shows in help().
const PyMethodDef kParseMethod = fast_method("parse", parse, R"doc(parse(text)
--

Parse KIVO text into a dict. Markers are kept as written, even in an
!active document: parse_active and resolve compute them.

Returns a new dict (its key order is not defined).
Raises TypeError when text is not a str.

>>> parse("name demo\nport 8080\ntags\n  - web\n  - shop\n") == {
...     "name": "demo", "port": 8080, "tags": ["web", "shop"]}
True)doc");

// Its place in the module's table, and so its registration order, is set in method_table.cpp, not
// here.
const PyMethodDef kParseToJsonMethod =
    fast_method("parse_to_json", parse_to_json, R"doc(parse_to_json(text)
--

Parse KIVO text, like parse, straight into canonical JSON text: compact,
keys sorted. Faster than json.dumps(parse(text)) for large documents.

Returns a str.
Raises TypeError when text is not a str.

>>> parse_to_json("b 2\na 1\n")
'{"a":1,"b":2}')doc");

}  // namespace kivo::py
