// KIVO text straight from Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "kivo/kivo.hpp"

namespace kivo::py {

// What `serialize(py_to_value(obj), 0)` gives, written without building a value tree, for
// objects made only of exact dicts with str keys, lists, str, int within 64 bits, float, bool
// and None: conversion of those runs no Python code, so nothing can tell the two ways apart.
// nullopt (no Python error set) for anything else; the caller then takes the general way.
std::optional<KivoText> serialize_plain(PyObject* obj);

// KIVO text of any object, as `stringify` and `save` write it: the plain way when it applies,
// else through `py_to_value`, with the KivoLossWarning issued. nullopt with the Python error set
// when the conversion fails or the warning was turned into an error.
std::optional<std::string> object_to_kivo(PyObject* obj);
// The same as a new str reference, or nullptr with the Python error set.
PyObject* object_to_kivo_str(PyObject* obj);

}  // namespace kivo::py
