// The module's initialisation entry. Single-phase: the module object is made once, cached, and
// bound to the first interpreter that imports it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "errors.hpp"
#include "kivol_api.hpp"
#include "method_table.hpp"
#include "py_ref.hpp"

namespace {

constexpr std::int64_t kNoInterpreter = -1;
std::atomic<std::int64_t> g_interpreter_id{kNoInterpreter};
PyObject* g_module = nullptr;  // strong reference, kept for the life of the process

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "kivo_native",
    "KIVO Python module.",
    // Not -1: for such modules CPython re-imports by copying the first module's dict without
    // calling PyInit, which would skip both the interpreter check and the cached module.
    0,
    nullptr,  // methods are added from the table once the module exists
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* create_module() {
  kivo::py::PyRef module(PyModule_Create(&g_definition));
  if (!module) return nullptr;
  if (PyModule_AddFunctions(module.get(), kivo::py::module_methods()) < 0 ||
      kivo::py::register_kivol(module.get()) < 0) {
    return nullptr;
  }
  return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit_kivo_native(void) {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
  }
  std::int64_t expected = kNoInterpreter;
  if (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "kivo_native does not support sub-interpreters: it can only be imported "
                    "into one interpreter per process");
    return nullptr;
  }
  if (g_module == nullptr) {
    g_module = kivo::py::guarded(create_module);
    if (g_module == nullptr) return nullptr;
  }
  Py_INCREF(g_module);
  return g_module;
}
