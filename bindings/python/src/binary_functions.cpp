// compile, compile_hex, decompile and decompile_hex: documents to `.kivob` images and back.

#include <optional>
#include <string>

#include "arguments.hpp"
#include "binary.hpp"
#include "errors.hpp"
#include "hex.hpp"
#include "lib.hpp"
#include "limit_report.hpp"
#include "module_functions.hpp"

namespace kivo::py {

namespace {

// Binds (text, resolved=False) and compiles; nullopt with the exception set on failure.
std::optional<std::string> compiled(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  static constexpr const char* kParams[] = {"text", "resolved"};
  PyObject* bound[2];
  std::string_view text;
  bool resolved = false;
  if (!bind_arguments({function, kParams, 1}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "text", &text) || !flag_arg(bound[1], "resolved", &resolved)) {
    return std::nullopt;
  }
  std::vector<LimitHit> limits;
  auto image = Kivo::compile(text, resolved, &limits);
  if (auto* error = std::get_if<BinaryError>(&image)) {
    raise_value_error(error->message);
    return std::nullopt;
  }
  if (!warn_limits(limits)) return std::nullopt;
  return std::get<std::string>(std::move(image));
}

PyObject* compile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const auto image = compiled("compile", args, nargs, kwnames);
    if (!image) return nullptr;
    return PyBytes_FromStringAndSize(image->data(), static_cast<Py_ssize_t>(image->size()));
  });
}

PyObject* compile_hex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const auto image = compiled("compile_hex", args, nargs, kwnames);
    if (!image) return nullptr;
    return to_py_str(encode_hex(*image));
  });
}

PyObject* decompiled(std::string_view image) {
  auto text = Kivo::decompile(image);
  if (auto* error = std::get_if<BinaryError>(&text)) return raise_value_error(error->message);
  return to_py_str(std::get<std::string>(text));
}

PyObject* decompile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"data"};
  PyObject* bound[1];
  std::string_view data;
  if (!bind_arguments({"decompile", kParams, 1}, args, nargs, kwnames, bound) ||
      !bytes_arg(bound[0], "data", &data)) {
    return nullptr;
  }
  return guarded([&] { return decompiled(data); });
}

PyObject* decompile_hex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"hex"};
  PyObject* bound[1];
  std::string_view hex;
  if (!bind_arguments({"decompile_hex", kParams, 1}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "hex", &hex)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    auto image = decode_hex(hex);
    if (auto* error = std::get_if<HexError>(&image)) return raise_value_error(error->message);
    return decompiled(std::get<std::string>(image));
  });
}

}  // namespace

const PyMethodDef kCompileHexMethod = fast_method(
    "compile_hex", compile_hex,
    "compile_hex(text, resolved=False)\n--\n\n"
    "`.kivob` bytes as lowercase hex (no `0x` prefix) for environments without raw bytes (e.g. "
    "Mojo \u2194 Python string bridge). ");

const PyMethodDef kDecompileHexMethod =
    fast_method("decompile_hex", decompile_hex, "decompile_hex(hex)\n--\n\n ");

const PyMethodDef kCompileMethod =
    fast_method("compile", compile,
                "compile(text, resolved=False)\n--\n\n"
                "Compile a KIVO string into compact binary .kivob format.\n"
                "If `resolved` is true, metadata/includes are stripped and values are resolved. ");

const PyMethodDef kDecompileMethod =
    fast_method("decompile", decompile,
                "decompile(data)\n--\n\nDecompile a .kivob binary back into a KIVO string. ");

}  // namespace kivo::py
