// Conversions between Python objects and the value tree.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "value.hpp"

namespace kivo::py {

// Nesting accepted from Python; deeper structures (including self-containing ones) raise
// RecursionError. Far beyond any document the writers keep (128 levels), well within the stack.
inline constexpr int MAX_PY_TO_VALUE_DEPTH = 1000;

// nullopt with the Python error set: a non-str dict key (TypeError), a dict changed while it
// was read (RuntimeError), nesting beyond MAX_PY_TO_VALUE_DEPTH (RecursionError), or an error
// raised by the object's own __str__.
std::optional<Value> py_to_value(PyObject* obj);

// New reference, or nullptr with the Python error set (only when the interpreter runs out of
// memory). Secrets come out as "[SECRET]".
PyObject* value_to_py(const Value& value);
PyObject* object_to_py(const Object& object);

}  // namespace kivo::py
