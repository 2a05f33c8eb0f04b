// The Arrow reader of KIVOL files: the KivolArrowReader class and the kivol_arrow function.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kivo::py {

// Created by `register_kivol`; kept for the life of the process.
extern PyTypeObject* g_arrow_reader_type;
PyTypeObject* make_arrow_reader_type();

// kivol_arrow, terminated by a null entry.
PyMethodDef* kivol_arrow_methods();

}  // namespace kivo::py
