// Binding of vectorcall arguments to named parameters, and the conversion of each bound argument
// to its kind (text, bytes, flag, optional text, environment). Every function reports failure by
// returning false with a Python exception set; nothing here does core work.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "value.hpp"

namespace kivo::py {

// The parameters of one module function, in signature order. Every parameter is
// positional-or-keyword; the first `required` ones have no default.
struct Signature {
  const char* function;
  std::span<const char* const> names;
  std::size_t required;
};

// Binds a METH_FASTCALL|METH_KEYWORDS call. `out` has one slot per parameter and receives
// borrowed references, nullptr for an omitted optional parameter. Call-shape errors raise
// TypeError in CPython's own wording.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> out);

// The whole binding of a function whose one parameter is text.
bool bind_single_text(const char* function, const char* param, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, std::string_view* out);

// Kind conversions. `param` names the parameter in the "argument '{}': {}" message. Text views
// borrow the argument's UTF-8 buffer, which lives as long as the call.
bool text_arg(PyObject* obj, const char* param, std::string_view* out);
bool bytes_arg(PyObject* obj, const char* param, std::string_view* out);
// `obj` may be nullptr (omitted): `out` keeps its default.
bool flag_arg(PyObject* obj, const char* param, bool* out);
// nullptr and None both give nullopt.
bool optional_text_arg(PyObject* obj, const char* param, std::optional<std::string>* out);
// nullptr and None both give nullopt; otherwise a dict whose keys and values are all str.
bool environment_arg(PyObject* obj, const char* param, std::optional<Map<std::string>>* out);

// The UTF-8 text of a str (error set on failure, e.g. a lone surrogate).
bool utf8_of(PyObject* str, std::string_view* out);

// The type's short name as CPython prints it in messages ("int", "bytes", "MyClass").
const char* type_name(PyObject* obj);

// Raises TypeError "'{type}' object cannot be converted to '{expected}'".
void raise_cannot_convert(PyObject* obj, const char* expected);

}  // namespace kivo::py
