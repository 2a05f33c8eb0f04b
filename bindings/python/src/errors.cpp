#include "errors.hpp"

#include <cstring>

#include "py_ref.hpp"

namespace kivo::py {

namespace {

// strerror_r comes in two flavours (XSI returns int, GNU returns the text); both are handled.
[[maybe_unused]] const char* description(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* description(const char* result, const char*) {
  return result;
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  std::string text = description(strerror_r(error_number, buffer, sizeof buffer), buffer);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

PyObject* raise_message(PyObject* type, std::string_view message) {
  const PyRef text(to_py_str(message));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* raise_internal_fault(const char* what) {
  PyErr_Format(PyExc_RuntimeError, "internal error: %s", what);
  return nullptr;
}

}  // namespace kivo::py
