// Registration of the record-lines (KIVOL) classes, functions and constants into the module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kivo::py {

// 0 on success; -1 with the Python error set aborts the import.
int register_kivol(PyObject* module);

}  // namespace kivo::py
