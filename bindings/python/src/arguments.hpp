// Binding of vectorcall arguments to named parameters, and the conversion of each bound argument
// to its kind (text, bytes, flag, optional text, environment). Every function reports failure by
// returning false with a Python exception set; nothing here does core work.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/options.hpp"
#include "kivo/value.hpp"
#include "py_ref.hpp"

namespace kivo::py {

// The parameters of one module function, in signature order. The first `required` ones have no
// default; the first `positional` ones may be given by position, the rest only by keyword.
struct Signature {
  const char* function;
  std::span<const char* const> names;
  std::size_t required;
  std::size_t positional = static_cast<std::size_t>(-1);
};

// Binds a METH_FASTCALL|METH_KEYWORDS call. `out` has one slot per parameter and receives
// borrowed references, nullptr for an omitted optional parameter. Call-shape errors raise
// TypeError in CPython's own wording.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> out);

// The whole binding of a function whose one parameter is text.
bool bind_single_text(const char* function, const char* param, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, std::string_view* out);

// Kind conversions. `param` names the parameter in the "argument '{}': {}" message. Text views
// borrow the argument's UTF-8 buffer, which lives as long as the call.
bool text_arg(PyObject* obj, const char* param, std::string_view* out);
bool bytes_arg(PyObject* obj, const char* param, std::string_view* out);
// `obj` may be nullptr (omitted): `out` keeps its default.
bool flag_arg(PyObject* obj, const char* param, bool* out);
// nullptr and None both give nullopt.
bool optional_text_arg(PyObject* obj, const char* param, std::optional<std::string>* out);
// nullptr and None both give nullopt; otherwise an int (not a bool) from 0 to `max`, a larger or
// negative one raising ValueError.
bool optional_size_arg(PyObject* obj, const char* param, std::size_t max,
                       std::optional<std::size_t>* out);
// nullptr and None both give nullopt; otherwise a dict whose keys and values are all str.
bool environment_arg(PyObject* obj, const char* param, std::optional<Map<std::string>>* out);

// A file path given as a str or an os.PathLike (a bytes object itself is refused like any other
// non-text). `bytes` is the name as the file system sees it (os.fsencode: a str name read from
// the system with undecodable bytes gets those bytes back); `name` is what os.fspath returned,
// which exceptions report as the filename.
struct PathArgument {
  std::string bytes;
  PyRef name;
};
bool path_arg(PyObject* obj, const char* param, PathArgument* out);
// The KIVO document in the file `path` names, or nullopt with OSError (a failed read) or
// ValueError (a file too long for the parser) raised.
std::optional<std::string> read_document_arg(const PathArgument& path);
// nullptr and None both give nullopt; otherwise a path as above, kept as its file-system bytes.
bool optional_path_arg(PyObject* obj, const char* param, std::optional<std::string>* out);

// The settings of a resolution, in the order every signature that takes them lists them.
inline constexpr std::array<const char*, 6> kResolutionSettings = {
    "env", "base_path", "lang", "region", "packages_dir", "max_include_depth"};

// A signature's parameter names: `before`, the resolution settings, then `after`.
template <std::size_t B, std::size_t A = 0>
constexpr auto with_resolution_settings(const char* const (&before)[B],
                                        std::array<const char*, A> after = {}) {
  std::array<const char*, B + kResolutionSettings.size() + A> names{};
  std::size_t i = 0;
  for (const char* name : before) names[i++] = name;
  for (const char* name : kResolutionSettings) names[i++] = name;
  for (const char* name : after) names[i++] = name;
  return names;
}

// The bound resolution settings (one slot each, in kResolutionSettings order) converted into
// `out`'s fields; a max_include_depth above the default limit raises ValueError.
bool resolution_settings_arg(std::span<PyObject* const> bound, Options* out);
// Whether any of the bound resolution settings is given as something other than None.
bool any_resolution_setting(std::span<PyObject* const> bound);

// The UTF-8 text of a str (error set on failure, e.g. a lone surrogate).
bool utf8_of(PyObject* str, std::string_view* out);

// The type's short name as CPython prints it in messages ("int", "bytes", "MyClass").
const char* type_name(PyObject* obj);

// Raises TypeError "'{type}' object cannot be converted to '{expected}'".
void raise_cannot_convert(PyObject* obj, const char* expected);

}  // namespace kivo::py
