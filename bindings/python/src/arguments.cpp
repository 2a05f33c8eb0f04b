/*
 * Turns the arguments of vectorcall module functions into C++ values. bind_arguments first places
 * positional and keyword arguments into one slot per named parameter. The per-kind converters then
 * check each slot's Python type and fill a C++ field. Every function returns false with a Python
 * exception set, so callers chain them with && and stop at the first failure. Conversions that
 * allocate run inside conversion_guarded, because they run before the calling function's own
 * guard. resolution_settings_arg reads six consecutive slots in kResolutionSettings order, and
 * read_document_arg turns a failed file read into OSError or ValueError.
 */
#include "arguments.hpp"

#include <cstring>

#include "errors.hpp"
#include "file_io.hpp"

namespace kivo::py {

namespace {

// The expected-kind name shown in mismatch messages for every str parameter.
constexpr const char* kPyString = "PyString";

// The "argument '{}': {}" form of a kind error. Other failures of a conversion (such as the
// UnicodeEncodeError of a str holding a lone surrogate) pass unchanged.
bool mismatch(PyObject* obj, const char* param, const char* expected) {
  // For example, passing 5 as text gives "argument 'text': 'int' object cannot be converted to
  // 'PyString'".
  PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to '%s'", param,
               type_name(obj), expected);
  return false;
}

// Runs a conversion that builds C++ objects: their allocation failure becomes MemoryError (any
// other fault an internal-fault exception), since these run before the function's own guard.
template <class Body>
bool conversion_guarded(Body&& body) noexcept {
  // The body's bool becomes Py_None or nullptr so that guarded can report it. Py_None is used only
  // as a success marker: no reference to it is taken or returned.
  return guarded([&]() -> PyObject* { return body() ? Py_None : nullptr; }) != nullptr;
}

}  // namespace

const char* type_name(PyObject* obj) {
  // tp_name is module-qualified for many types ("pathlib.PosixPath"), so only the part after the
  // last dot is kept.
  const char* name = Py_TYPE(obj)->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

void raise_cannot_convert(PyObject* obj, const char* expected) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", type_name(obj),
               expected);
}

bool utf8_of(PyObject* str, std::string_view* out) {
  Py_ssize_t size = 0;
  // On failure, for example a str holding a lone surrogate, the Python error is already set, so
  // this just returns false.
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return false;
  *out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> out) {
  const auto count = static_cast<Py_ssize_t>(signature.names.size());
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // The check applies only when `positional` is below the number of names, so the default of
  // (size_t)-1 never triggers it. For example, bind_tool allows three positional arguments out of
  // seven names, so four raise here.
  if (signature.positional < signature.names.size() &&
      static_cast<std::size_t>(nargs) > signature.positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd were given",
                 signature.function, signature.positional, signature.positional == 1 ? "" : "s",
                 nargs);
    return false;
  }
  // Positional and keyword arguments are counted together, so too many of them fail before any
  // slot is written.
  if (nargs + nkw > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd %sargument%s (%zd given)",
                 signature.function, count, nargs == 0 ? "keyword " : "", count == 1 ? "" : "s",
                 nargs + nkw);
    return false;
  }
  // Positional arguments fill the leading slots and every other slot starts as nullptr, which lets
  // the keyword and required checks see the gaps.
  for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    if (!PyUnicode_Check(key)) {
      PyErr_SetString(PyExc_TypeError, "keywords must be strings");
      return false;
    }
    Py_ssize_t index = 0;
    // A linear search by name; the comparison is against ASCII parameter names.
    while (index < count && PyUnicode_CompareWithASCIIString(key, signature.names[index]) != 0) {
      ++index;
    }
    if (index == count) {
      PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key,
                   signature.function);
      return false;
    }
    // A slot already filled by position makes a keyword for the same parameter a TypeError.
    if (out[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zd)",
                   signature.function, signature.names[index], index + 1);
      return false;
    }
    // Keyword values follow the positional ones in `args`, in kwnames order.
    out[index] = args[nargs + k];
  }
  // Only the first `required` slots are checked, so required parameters must come first in
  // `names`.
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                   signature.function, signature.names[i], i + 1);
      return false;
    }
  }
  return true;
}

bool bind_single_text(const char* function, const char* param, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, std::string_view* out) {
  const char* const names[] = {param};
  PyObject* bound[1];
  return bind_arguments({function, names, 1}, args, nargs, kwnames, bound) &&
         text_arg(bound[0], param, out);
}

bool text_arg(PyObject* obj, const char* param, std::string_view* out) {
  if (!PyUnicode_Check(obj)) return mismatch(obj, param, kPyString);
  return utf8_of(obj, out);
}

bool bytes_arg(PyObject* obj, const char* param, std::string_view* out) {
  if (!PyBytes_Check(obj)) return mismatch(obj, param, "PyBytes");
  *out = std::string_view(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
  return true;
}

bool flag_arg(PyObject* obj, const char* param, bool* out) {
  if (obj == nullptr) return true;
  if (!PyBool_Check(obj)) return mismatch(obj, param, "PyBool");
  *out = obj == Py_True;
  return true;
}

bool optional_text_arg(PyObject* obj, const char* param, std::optional<std::string>* out) {
  // Reset first, so None or an omitted argument leaves nullopt rather than an earlier value.
  out->reset();
  if (obj == nullptr || obj == Py_None) return true;
  std::string_view text;
  if (!text_arg(obj, param, &text)) return false;
  return conversion_guarded([&] {
    // Copies the borrowed view into an owned string. The allocation may throw, which is why it
    // runs under the guard.
    out->emplace(text);
    return true;
  });
}

bool path_arg(PyObject* obj, const char* param, PathArgument* out) {
  // Accepts a str, or an object whose type defines __fspath__. Bytes are refused even though
  // os.fspath accepts them, but an __fspath__ that returns bytes is still taken.
  const bool path_like =
      PyUnicode_Check(obj) ||
      (!PyBytes_Check(obj) &&
       PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__"));
  if (!path_like) return mismatch(obj, param, kPyString);
  // PyOS_FSPath can run the object's __fspath__ and can fail with that error.
  PyRef name(PyOS_FSPath(obj));
  if (!name) return false;
  // A str is encoded with the file-system encoding. A bytes result is used as it is, held through
  // a borrowed-to-owned reference.
  PyRef encoded = PyUnicode_Check(name.get()) ? PyRef(PyUnicode_EncodeFSDefault(name.get()))
                                              : PyRef::borrow(name.get());
  if (!encoded) return false;
  out->bytes.assign(PyBytes_AS_STRING(encoded.get()),
                    static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  // Keeps the fspath result so that file errors can report it as the filename.
  out->name = std::move(name);
  return true;
}

bool optional_path_arg(PyObject* obj, const char* param, std::optional<std::string>* out) {
  out->reset();
  if (obj == nullptr || obj == Py_None) return true;
  PathArgument path;
  if (!path_arg(obj, param, &path)) return false;
  *out = std::move(path.bytes);
  return true;
}

bool optional_size_arg(PyObject* obj, const char* param, std::size_t max,
                       std::optional<std::size_t>* out) {
  out->reset();
  if (obj == nullptr || obj == Py_None) return true;
  // bool is a subclass of int, so it is refused explicitly.
  if (!PyLong_Check(obj) || PyBool_Check(obj)) return mismatch(obj, param, "PyLong");
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
  // A -1 with an error set is a failed conversion. Overflow sets only the flag and no error, so it
  // is handled by the next check.
  if (value == -1 && PyErr_Occurred()) return false;
  // With max 16, the values 17, -1 and 2**70 all raise "must be between 0 and 16".
  if (overflow != 0 || value < 0 || static_cast<unsigned long long>(value) > max) {
    PyErr_Format(PyExc_ValueError, "argument '%s': must be between 0 and %zu", param, max);
    return false;
  }
  *out = static_cast<std::size_t>(value);
  return true;
}

bool environment_arg(PyObject* obj, const char* param, std::optional<Map<std::string>>* out) {
  out->reset();
  if (obj == nullptr || obj == Py_None) return true;
  return conversion_guarded([&] {
    // Returning false inside the guard passes through conversion_guarded as a failure, with the
    // TypeError kept.
    if (!PyDict_Check(obj)) return mismatch(obj, param, "PyDict");
    Map<std::string> env;
    env.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(obj)));
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    // No Python code runs inside this loop (only str objects are read), so the dict cannot change.
    while (PyDict_Next(obj, &pos, &key, &value)) {
      std::string_view k, v;
      if (!PyUnicode_Check(key)) return mismatch(key, param, kPyString);
      if (!PyUnicode_Check(value)) return mismatch(value, param, kPyString);
      if (!utf8_of(key, &k) || !utf8_of(value, &v)) return false;
      // Entries are copied into owned strings because the UTF-8 views borrow the dict's str
      // objects.
      env.insert_or_assign(std::string(k), std::string(v));
    }
    *out = std::move(env);
    return true;
  });
}

// Deepest include nesting a caller may ask for: the default, so a caller can only lower it. Each
// level of an include or package chain nests a parse and a resolution on the native stack, and
// sixteen levels of documents each nested to the parser's limit already take most of a 1 MiB
// thread stack.
constexpr std::size_t MAX_INCLUDE_DEPTH_SETTING = DEFAULT_MAX_INCLUDE_DEPTH;

bool resolution_settings_arg(std::span<PyObject* const> bound, Options* out) {
  // Reads bound[0] to bound[5], so the span must start at the env slot and hold at least six
  // slots.
  return environment_arg(bound[0], "env", &out->env) &&
         optional_path_arg(bound[1], "base_path", &out->base_path) &&
         optional_text_arg(bound[2], "lang", &out->lang) &&
         optional_text_arg(bound[3], "region", &out->region) &&
         optional_path_arg(bound[4], "packages_dir", &out->packages_dir) &&
         optional_size_arg(bound[5], "max_include_depth", MAX_INCLUDE_DEPTH_SETTING,
                           &out->max_include_depth);
}

bool any_resolution_setting(std::span<PyObject* const> bound) {
  // Only the first six slots count, so a parameter after the settings, such as resolve's json, is
  // ignored.
  for (PyObject* setting : bound.first(kResolutionSettings.size())) {
    if (setting != nullptr && setting != Py_None) return true;
  }
  return false;
}

std::optional<std::string> read_document_arg(const PathArgument& path) {
  auto read = read_document_file(path.bytes);
  if (auto* error = std::get_if<FileError>(&read)) {
    // path.name, the os.fspath result, is reported as the exception's filename.
    raise_file_error(error->error_number, error->message, path.name.get());
    return std::nullopt;
  }
  if (auto* refused = std::get_if<RefusedText>(&read)) {
    raise_value_error(refused->message);
    return std::nullopt;
  }
  // Moves the text out of the variant instead of copying it.
  return std::get<std::string>(std::move(read));
}

}  // namespace kivo::py
