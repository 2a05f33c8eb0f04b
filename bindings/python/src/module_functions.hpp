// The module functions, one PyMethodDef each, defined by the file of their group. The module's
// table (method_table.cpp) lists them in registration order.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace kivo::py {

// The vectorcall-with-keywords signature (METH_FASTCALL | METH_KEYWORDS).
using FastFunction = PyObject* (*)(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);

inline PyMethodDef fast_method(const char* name, FastFunction function, const char* doc) {
  // The C API stores every calling convention as PyCFunction; METH_FASTCALL tells it the truth.
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
          METH_FASTCALL | METH_KEYWORDS, doc};
}

// parse_functions.cpp
extern const PyMethodDef kParseMethod;
extern const PyMethodDef kParseToJsonMethod;
// active_functions.cpp
extern const PyMethodDef kParseActiveToJsonMethod;
extern const PyMethodDef kParseToolToJsonMethod;
extern const PyMethodDef kParseActiveMethod;
extern const PyMethodDef kParseToolMethod;
extern const PyMethodDef kLoadActiveMethod;
extern const PyMethodDef kResolveMethod;
// json_functions.cpp
extern const PyMethodDef kStringifyJsonMethod;
extern const PyMethodDef kFromJsonMethod;
// kivob_probe_functions.cpp
extern const PyMethodDef kIsKivobHexMethod;
extern const PyMethodDef kIsKivobMethod;
// binary_functions.cpp
extern const PyMethodDef kCompileHexMethod;
extern const PyMethodDef kDecompileHexMethod;
extern const PyMethodDef kCompileMethod;
extern const PyMethodDef kDecompileMethod;
// text_functions.cpp
extern const PyMethodDef kStringifyMethod;
extern const PyMethodDef kFormatMethod;
extern const PyMethodDef kToPromptBlockMethod;
// diff_functions.cpp
extern const PyMethodDef kDiffMethod;
extern const PyMethodDef kDiffJsonMethod;
// file_functions.cpp
extern const PyMethodDef kLoadMethod;
extern const PyMethodDef kSaveMethod;
// format_check_functions.cpp (support for the command line, not part of the public surface)
extern const PyMethodDef kSameMeaningMethod;

}  // namespace kivo::py
