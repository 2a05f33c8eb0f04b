// The module's initialisation entry. Single-phase: the module object is made once, cached, and
// bound to the first interpreter that imports it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "errors.hpp"
#include "kivol_api.hpp"
#include "limit_report.hpp"
#include "method_table.hpp"
#include "py_ref.hpp"

#ifndef KIVO_VERSION
#error "KIVO_VERSION must be defined by the build (the version in pyproject.toml)"
#endif

namespace kivo::py {

PyObject* g_limit_warning = nullptr;

}  // namespace kivo::py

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

// Makes the warning class `kivo_native.<name>` (a UserWarning subclass) once, keeps it in `*slot`
// for the life of the process, and adds it to the module. False with the Python error set.
bool make_warning_class(PyObject* module, const char* name, const char* doc, PyObject** slot) {
  if (*slot == nullptr) {
    const std::string qualified = std::string("kivo_native.") + name;
    *slot = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, PyExc_UserWarning, nullptr);
    if (*slot == nullptr) return false;
  }
  return PyModule_AddObjectRef(module, name, *slot) == 0;
}

PyObject* create_module() {
  kivo::py::PyRef module(PyModule_Create(&g_definition));
  if (!module) return nullptr;
  if (PyModule_AddFunctions(module.get(), kivo::py::module_methods()) < 0 ||
      !make_warning_class(module.get(), "KivoLimitWarning",
                          "A document reached one of the parser's structural limits (nesting, "
                          "list items, block size, markers, enum values, includes, key metadata): "
                          "it was read, and what lies beyond the limit was left out.",
                          &kivo::py::g_limit_warning) ||
      !make_warning_class(module.get(), "KivoLossWarning",
                          "Text written by stringify, save, from_json, stringify_json or decompile "
                          "reads back as a different value; the message names the first such value.",
                          &kivo::py::g_loss_warning) ||
      kivo::py::register_kivol(module.get()) < 0 ||
      PyModule_AddObjectRef(module.get(), "KivoJSONError", kivo::py::json_error_class()) < 0 ||
      PyModule_AddStringConstant(module.get(), "__version__", KIVO_VERSION) < 0) {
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
