// The module's function table in registration order, ended by a zeroed sentinel.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kivo::py {

PyMethodDef* module_methods();

}  // namespace kivo::py
