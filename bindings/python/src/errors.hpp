// Mapping of core failures onto Python exceptions, and the guard that turns an internal fault
// escaping a core operation into a Python exception instead of ending the process.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/interrupt.hpp"
#include "kivo/kivo.hpp"

namespace kivo::py {

// Raises `type` with the message as its only argument (for OSError this leaves `errno` None) and
// returns nullptr.
PyObject* raise_message(PyObject* type, std::string_view message);
inline PyObject* raise_os_error(std::string_view message) {
  return raise_message(PyExc_OSError, message);
}
inline PyObject* raise_value_error(std::string_view message) {
  return raise_message(PyExc_ValueError, message);
}

// A failed file access on `filename` (the str or bytes the caller named). With an error number,
// OSError picks its subclass (FileNotFoundError, PermissionError, ...) and sets `errno`,
// `strerror` (= `message`) and `filename`; str() then reads "[Errno N] {message}: '{filename}'".
// Without one (0: invalid UTF-8, a NUL in the name) a plain OSError whose only argument is the
// message.
PyObject* raise_file_error(int error_number, std::string_view message, PyObject* filename);

// The module's ValueError subclass for malformed JSON, created by `json_error_class`.
PyObject* json_error_class();
// Raises it for `json_text` with the reader's message, which ends in " at line L column C" (C
// counted in bytes). `lineno` and `colno` (1-based) and `pos` (0-based) count characters of the
// str the caller passed, as json.JSONDecodeError does.
PyObject* raise_json_error(std::string_view json_text, std::string_view message);

// Python str of text the core produced. That text is UTF-8, but a cut made by a limit could
// split a character: such bytes become U+FFFD instead of an exception.
inline PyObject* to_py_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* raise_internal_fault(const char* what);

// kivo_native.KivoLossWarning, a UserWarning subclass made at import and kept for the life of the
// process: issued when a writer's text reads back as a different value.
extern PyObject* g_loss_warning;
// Issues the warning for `loss`, if any. False, with the exception set, when the warning filters
// turned it into an error.
bool warn_loss(const std::optional<WriteLoss>& loss);

// Runs `body` (returning a new reference or nullptr with an error set) so that no C++ exception
// crosses into the interpreter.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  } catch (...) {
    return raise_internal_fault("unknown exception");
  }
}

// The interrupt check of long core work (a resolution, KIVOL reads and writes): runs pending
// signal handlers and asks to stop when one raised (Ctrl-C raises KeyboardInterrupt), leaving that
// exception set for the caller to return.
inline InterruptCheck python_interrupt() {
  return InterruptCheck{[](void*) { return PyErr_CheckSignals() != 0; }, nullptr};
}

}  // namespace kivo::py
