// parse and parse_to_json: KIVO text to a dict or to canonical JSON, without resolution.

#include "arguments.hpp"
#include "conversion.hpp"
#include "errors.hpp"
#include "lib.hpp"
#include "limit_report.hpp"
#include "module_functions.hpp"
#include "parse_to_python.hpp"
#include "parser.hpp"

namespace kivo::py {

namespace {

PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!bind_single_text("parse", "text", args, nargs, kwnames, &text)) return nullptr;
  return guarded([&] { return parse_to_dict(text); });
}

PyObject* parse_to_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!bind_single_text("parse_to_json", "text", args, nargs, kwnames, &text)) return nullptr;
  return guarded([&]() -> PyObject* {
    const ParseResult result = parse_with(text, true);
    if (!report_limits(result)) return nullptr;
    return to_py_str(to_json(result.root));
  });
}

}  // namespace

const PyMethodDef kParseMethod = fast_method(
    "parse", parse, "parse(text)\n--\n\nParse a KIVO string and return a Python dict. ");

const PyMethodDef kParseToJsonMethod =
    fast_method("parse_to_json", parse_to_json,
                "parse_to_json(text)\n--\n\n"
                "Parse a KIVO string as JSON. Returns a JSON string (faster for large files). ");

}  // namespace kivo::py
