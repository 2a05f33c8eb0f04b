// from_json and stringify_json: JSON text to KIVO text.

#include "arguments.hpp"
#include "errors.hpp"
#include "lib.hpp"
#include "module_functions.hpp"

namespace kivo::py {

namespace {

PyObject* json_to_kivo(const char* function, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  std::string_view json;
  if (!bind_single_text(function, "json_text", args, nargs, kwnames, &json)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto read = read_json(json);
    if (auto* error = std::get_if<JsonError>(&read)) return raise_value_error(error->message);
    const KivoText written = serialize(std::get<Value>(read), 0);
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

const PyMethodDef kStringifyJsonMethod =
    fast_method("stringify_json", stringify_json,
                "stringify_json(json_text)\n--\n\n"
                "JSON text \u2192 KIVO text (boundary helper for string-only interop). ");

const PyMethodDef kFromJsonMethod = fast_method(
    "from_json", from_json, "from_json(json_text)\n--\n\nConvert a JSON string to KIVO text. ");

}  // namespace kivo::py
