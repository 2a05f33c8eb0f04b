// The KivolSplit class: descriptors of byte ranges of a KIVOL file, and their conversions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "kivo/kivol/kivol.hpp"

namespace kivo::py {

// Created by `register_kivol`; kept for the life of the process.
extern PyTypeObject* g_split_type;
PyTypeObject* make_split_type();

// A list of KivolSplit objects, sharing one tuple of the plan's field lists.
PyObject* splits_to_py(SplitPlan&& plan);

// The descriptor held by `obj` (borrowed from it) and every field list it names; false with
// TypeError or ValueError set when `obj` is not a KivolSplit or holds what no split holds.
bool split_of(PyObject* obj, const KivolSplit** split, std::vector<DeclaredFieldList>* declared);

}  // namespace kivo::py
