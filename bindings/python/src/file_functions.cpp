// load and save: KIVO files to dicts and back.

#include "arguments.hpp"
#include "conversion.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "lib.hpp"
#include "module_functions.hpp"
#include "parse_to_python.hpp"
#include "parser.hpp"
#include "plain_writer.hpp"

namespace kivo::py {

namespace {

PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view path;
  if (!bind_single_text("load", "file_path", args, nargs, kwnames, &path)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto read = read_document_file(path);
    if (auto* error = std::get_if<FileError>(&read)) return raise_os_error(error->message);
    if (auto* refused = std::get_if<RefusedText>(&read)) return raise_value_error(refused->message);
    return parse_to_dict(std::get<std::string>(read));
  });
}

PyObject* save(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"file_path", "obj"};
  PyObject* bound[2];
  std::string_view path;
  if (!bind_arguments({"save", kParams, 2}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "file_path", &path)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    std::optional<std::string> text = serialize_plain(bound[1]);
    if (!text) {
      const auto value = py_to_value(bound[1]);
      if (!value) return nullptr;
      text = serialize(*value, 0);
    }
    if (auto error = write_file(path, *text)) return raise_os_error(error->message);
    Py_RETURN_NONE;
  });
}

}  // namespace

const PyMethodDef kLoadMethod = fast_method(
    "load", load, "load(file_path)\n--\n\nLoad and parse a .kivo file. Returns a Python dict. ");

const PyMethodDef kSaveMethod = fast_method(
    "save", save, "save(file_path, obj)\n--\n\nSerialize a Python dict and save to a .kivo file. ");

}  // namespace kivo::py
