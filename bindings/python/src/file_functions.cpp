// load and save: KIVO files to dicts and back.

#include "arguments.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"
#include "module_functions.hpp"
#include "parse_to_python.hpp"
#include "plain_writer.hpp"

namespace kivo::py {

namespace {

// Binds file_path, given by position or keyword, and converts it. When the file cannot be read or
// is refused, read_document_arg returns nullopt with the exception already set. Otherwise the text
// is parsed into a new dict.
PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"file_path"};
  PyObject* bound[1];
  PathArgument path;
  if (!bind_arguments({"load", kParams, 1}, args, nargs, kwnames, bound) ||
      !path_arg(bound[0], "file_path", &path)) {
    return nullptr;
  }
  // Any C++ exception from reading or parsing, such as bad_alloc, becomes a Python exception here
  // instead of escaping.
  return guarded([&]() -> PyObject* {
    const std::optional<std::string> text = read_document_arg(path);
    return text ? parse_to_dict(*text) : nullptr;
  });
}

// Conversion runs before the file is opened. A TypeError for a non-str key, or a loss warning
// turned into an error, therefore returns with the file untouched.
PyObject* save(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"file_path", "obj"};
  PyObject* bound[2];
  PathArgument path;
  if (!bind_arguments({"save", kParams, 2}, args, nargs, kwnames, bound) ||
      !path_arg(bound[0], "file_path", &path)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    // The loss warning comes before writing: turned into an error, it leaves the file alone.
    const std::optional<std::string> text = object_to_kivo(bound[1]);
    if (!text) return nullptr;
    if (auto error = write_file(path.bytes, *text)) {
      // The file is opened by its fsencoded bytes, but the OSError reports path.name, the object
      // the caller passed.
      return raise_file_error(error->error_number, error->message, path.name.get());
    }
    Py_RETURN_NONE;
  });
}

}  // namespace

// The "signature\n--\n\n" head of the docstring is the form CPython reads as the text signature
// for inspect.
const PyMethodDef kLoadMethod = fast_method("load", load, R"doc(load(file_path)
--

Read a KIVO file (UTF-8) and parse it like parse, without resolving.
file_path is a str or an os.PathLike.

Returns a new dict.
Raises OSError when the file cannot be read: the subclass for the system
error (FileNotFoundError, PermissionError, IsADirectoryError, ...) with
errno, strerror and filename set, or a plain OSError "stream did not
contain valid UTF-8".

>>> import pathlib, tempfile
>>> path = pathlib.Path(tempfile.mkdtemp()) / "app.kivo"
>>> save(path, {"port": 8080})
>>> load(path)
{'port': 8080})doc");

const PyMethodDef kSaveMethod = fast_method("save", save, R"doc(save(file_path, obj)
--

Write stringify(obj) to a file, creating or truncating it. file_path is a
str or an os.PathLike.

Returns None.
Raises TypeError when a dict key is not a str (the file is left as it
was), and OSError for a failed write: the subclass for the system error
(FileNotFoundError, PermissionError, ...) with errno, strerror and filename
set.

>>> import pathlib, tempfile
>>> path = pathlib.Path(tempfile.mkdtemp()) / "app.kivo"
>>> save(path, {"name": "demo"})
>>> path.read_text()
'name demo\n')doc");

}  // namespace kivo::py
