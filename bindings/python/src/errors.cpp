/*
 * Turns core failures into Python exceptions. Each raiser sets the interpreter's error and returns
 * nullptr, so a binding can return its result directly. File errors go through OSError's own
 * constructor, which picks the subclass for the errno. JSON errors use a ValueError subclass made
 * on first use, and their byte-based line and column become character counts. Loss warnings go
 * through g_loss_warning, which must be set before warn_loss runs.
 */
#include "errors.hpp"

#include <algorithm>
#include <charconv>

#include "kivo/utf8.hpp"
#include "py_ref.hpp"

namespace kivo::py {

PyObject* raise_file_error(int error_number, std::string_view message, PyObject* filename) {
  // Error number 0 means there is no system error, so the message becomes the only argument and
  // errno stays None.
  if (error_number == 0) return raise_message(PyExc_OSError, message);
  PyRef text(to_py_str(message));
  if (!text) return nullptr;
  // OSError.__new__ maps (errno, strerror, filename) onto the subclass for the errno.
  PyRef args(Py_BuildValue("(iOO)", error_number, text.get(), filename));
  if (!args) return nullptr;
  PyRef error(PyObject_Call(PyExc_OSError, args.get(), nullptr));
  if (!error) return nullptr;
  // The constructed instance may be a subclass such as FileNotFoundError, so it is raised under
  // its own type rather than under OSError.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
  return nullptr;
}

PyObject* json_error_class() {
  // The class is made only on the first call, and the static keeps that reference for the life of
  // the process.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "kivo_native.KivoJSONError",
      "Malformed JSON text: a ValueError carrying the reader's message and the place of the\n"
      "fault as ``lineno`` and ``colno`` (1-based) and ``pos`` (0-based index into the text).",
      PyExc_ValueError, nullptr);
  return type;
}

namespace {

// Line and byte column of a message ending in " at line L column C".
struct JsonPosition {
  std::size_t line = 1;
  std::size_t byte_column = 1;
};

JsonPosition position_in(std::string_view message) {
  constexpr std::string_view kLine = " at line ", kColumn = " column ";
  JsonPosition position;
  const std::size_t at = message.rfind(kLine);
  if (at == std::string_view::npos) return position;
  const char* last = message.data() + message.size();
  std::size_t line = 0, column = 0;
  auto read = std::from_chars(message.data() + at + kLine.size(), last, line);
  if (read.ec != std::errc() ||
      std::string_view(read.ptr, last - read.ptr).substr(0, kColumn.size()) != kColumn) {
    return position;
  }
  read = std::from_chars(read.ptr + kColumn.size(), last, column);
  if (read.ec != std::errc() || read.ptr != last || line == 0 || column == 0) return position;
  return {line, column};
}

}  // namespace

PyObject* raise_json_error(std::string_view json_text, std::string_view message) {
  PyObject* type = json_error_class();
  if (type == nullptr) return nullptr;
  const JsonPosition position = position_in(message);
  std::size_t line_start = 0;
  // Skips L-1 line feeds to reach the start of line L. If the text has fewer lines, the scan stops
  // at the last line start it found.
  for (std::size_t line = 1; line < position.line; ++line) {
    const std::size_t feed = json_text.find('\n', line_start);
    if (feed == std::string_view::npos) break;
    line_start = feed + 1;
  }
  const std::size_t offset = std::min(json_text.size(), line_start + position.byte_column - 1);
  const std::string_view line_head = json_text.substr(line_start, offset - line_start);
  PyRef text(to_py_str(message));
  if (!text) return nullptr;
  PyRef error(PyObject_CallOneArg(type, text.get()));
  if (!error) return nullptr;
  PyRef lineno(PyLong_FromSize_t(position.line));
  PyRef colno(PyLong_FromSize_t(utf8_char_count(line_head) + 1));
  PyRef pos(PyLong_FromSize_t(utf8_char_count(json_text.substr(0, offset))));
  // The first failing call leaves its own exception set, and the half-built error is dropped.
  if (!lineno || !colno || !pos ||
      PyObject_SetAttrString(error.get(), "lineno", lineno.get()) < 0 ||
      PyObject_SetAttrString(error.get(), "colno", colno.get()) < 0 ||
      PyObject_SetAttrString(error.get(), "pos", pos.get()) < 0) {
    return nullptr;
  }
  PyErr_SetObject(type, error.get());
  return nullptr;
}

PyObject* raise_message(PyObject* type, std::string_view message) {
  const PyRef text(to_py_str(message));
  // If decoding fails, its exception stays set in place of the intended one.
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* g_loss_warning = nullptr;

bool warn_loss(const std::optional<WriteLoss>& loss) {
  if (!loss) return true;
  // PyErr_WarnEx returns nonzero only when a filter turned the warning into a raised exception.
  return PyErr_WarnEx(g_loss_warning, loss_message(*loss).c_str(), 1) == 0;
}

PyObject* raise_internal_fault(const char* what) {
  PyErr_Format(PyExc_RuntimeError, "internal error: %s", what);
  return nullptr;
}

}  // namespace kivo::py
