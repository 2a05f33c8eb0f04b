// from_json and stringify_json: JSON text to KIVO text.

#include "arguments.hpp"
#include "errors.hpp"
#include "kivo/kivo.hpp"
#include "module_functions.hpp"

namespace kivo::py {

namespace {

// Shared body of from_json and stringify_json. `function` only names the caller in argument
// errors, so both produce the same text and the same errors for the same JSON.
PyObject* json_to_kivo(const char* function, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  std::string_view json;
  if (!bind_single_text(function, "json_text", args, nargs, kwnames, &json)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto read = read_json(json);
    // Malformed JSON raises with json_text passed along, so the error can place its line, column
    // and position in that text.
    if (auto* error = std::get_if<JsonError>(&read)) return raise_json_error(json, error->message);
    const KivoText written = serialize(std::get<Value>(read), 0);
    // Loss in the conversion goes through warn_loss. A false result ends the call with null, and
    // the written text is dropped.
    if (!warn_loss(written.loss)) return nullptr;
    return to_py_str(written.text);
  });
}

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return json_to_kivo("from_json", args, nargs, kwnames);
}

PyObject* stringify_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return json_to_kivo("stringify_json", args, nargs, kwnames);
}

}  // namespace

// stringify_json is an alias of from_json. It runs json_to_kivo in the same way, so its output and
// errors match from_json.
const PyMethodDef kStringifyJsonMethod =
    fast_method("stringify_json", stringify_json, R"doc(stringify_json(json_text)
--

JSON text to KIVO text; the same as from_json.

Returns a str (KIVO text, keys sorted).
Raises KivoJSONError (a ValueError) for malformed JSON, with lineno, colno
and pos.

>>> stringify_json('{"b": true, "a": [1, 2]}')
'a\n  - 1\n  - 2\nb true\n')doc");

const PyMethodDef kFromJsonMethod = fast_method("from_json", from_json, R"doc(from_json(json_text)
--

Convert JSON text to KIVO text, keys sorted.

Returns a str.
Raises KivoJSONError (a ValueError) for malformed JSON; its message ends in
"at line L column C" (C counted in bytes), and its lineno, colno (1-based)
and pos (0-based) attributes count characters of json_text.

>>> from_json('{"service": {"port": 8080}}')
'service\n  port 8080\n'
>>> from_json('{"a": }')
Traceback (most recent call last):
  ...
kivo_native.KivoJSONError: Invalid value. at line 1 column 7)doc");

}  // namespace kivo::py
