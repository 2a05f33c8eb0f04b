// How the parser's limits reach Python: a refused text raises ValueError, and the structural limits
// a text reached issue one KivoLimitWarning per call, so `-W error` turns them into errors.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "kivo/document.hpp"

namespace kivo::py {

// kivo_native.KivoLimitWarning, made at import (module.cpp); a strong reference for the process.
extern PyObject* g_limit_warning;

// False with ValueError set when the text was refused; otherwise as `warn_limits`.
bool report_limits(const ParseResult& result);
// True when nothing was reached, or the warning was issued; false with the exception set when the
// warning filters turned it into an error (then the call's result must be discarded).
bool warn_limits(const std::vector<LimitHit>& hits);

}  // namespace kivo::py
