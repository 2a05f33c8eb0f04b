// compile, compile_hex, decompile and decompile_hex: documents to `.kivob` images and back.

#include <optional>
#include <string>

#include "arguments.hpp"
#include "errors.hpp"
#include "hex.hpp"
#include "kivo/binary.hpp"
#include "kivo/kivo.hpp"
#include "limit_report.hpp"
#include "module_functions.hpp"

namespace kivo::py {

namespace {

// Binds (text, resolved=False, *, level=12, <resolution settings>) and compiles; nullopt with the
// exception set on failure.
std::optional<std::string> compiled(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  // The resolution setting names follow text, resolved and level, so they take the bound slots
  // from index 3 on.
  static constexpr auto kParams = with_resolution_settings({"text", "resolved", "level"});
  PyObject* bound[kParams.size()];
  std::string_view text;
  bool resolved = false;
  std::optional<std::size_t> level;
  Options options;
  // A view over the bound resolution settings only, which are both parsed into `options` and
  // tested for presence.
  const auto settings = std::span(bound).subspan(3);
  // Any failed step leaves its Python error set, and the later steps are skipped by the
  // short-circuit.
  if (!bind_arguments({function, kParams, 1, 2}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "text", &text) || !flag_arg(bound[1], "resolved", &resolved) ||
      !optional_size_arg(bound[2], "level", MAX_COMPRESSION_LEVEL, &level) ||
      !resolution_settings_arg(settings, &options)) {
    return std::nullopt;
  }
  // Settings given without resolved=True are refused instead of being silently ignored.
  if (!resolved && any_resolution_setting(settings)) {
    raise_value_error("resolution settings need resolved=True");
    return std::nullopt;
  }
  // The core fills this with the limits that compilation reached, and they are reported only once
  // an image exists.
  std::vector<LimitHit> limits;
  // An absent level means the densest one. The cast fits because optional_size_arg rejects values
  // above MAX_COMPRESSION_LEVEL.
  auto image = Kivo::compile(text, resolved, &limits, options,
                             static_cast<int>(level.value_or(MAX_COMPRESSION_LEVEL)));
  // The result holds either a BinaryError, which becomes a ValueError with its message, or the
  // image bytes as a string.
  if (auto* error = std::get_if<BinaryError>(&image)) {
    raise_value_error(error->message);
    return std::nullopt;
  }
  // When warn_limits returns false, no image is returned and the caller passes nullptr on to
  // Python.
  if (!warn_limits(limits)) return std::nullopt;
  // The image is moved out of the variant, not copied.
  return std::get<std::string>(std::move(image));
}

PyObject* compile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const auto image = compiled("compile", args, nargs, kwnames);
    if (!image) return nullptr;
    // For a non-empty image, the bytes object holds a copy of it, so the string can be dropped
    // when the lambda returns.
    return PyBytes_FromStringAndSize(image->data(), static_cast<Py_ssize_t>(image->size()));
  });
}

PyObject* compile_hex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const auto image = compiled("compile_hex", args, nargs, kwnames);
    if (!image) return nullptr;
    // Two hex digits per byte, so a 5-byte image becomes 10 characters.
    return to_py_str(encode_hex(*image));
  });
}

PyObject* decompiled(std::string_view image) {
  auto text = Kivo::decompile(image);
  // A malformed image surfaces as a ValueError carrying the core's reason.
  if (auto* error = std::get_if<BinaryError>(&text)) return raise_value_error(error->message);
  const KivoText& written = std::get<KivoText>(text);
  if (!warn_loss(written.loss)) return nullptr;
  return to_py_str(written.text);
}

PyObject* decompile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"data"};
  PyObject* bound[1];
  std::string_view data;
  // Argument errors return before guarded runs.
  if (!bind_arguments({"decompile", kParams, 1}, args, nargs, kwnames, bound) ||
      !bytes_arg(bound[0], "data", &data)) {
    return nullptr;
  }
  // `data` views the bytes of the bound argument, which is borrowed from `args` and outlives the
  // call.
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
    // Odd-length or non-hex input comes back as a HexError and is raised as a ValueError before
    // any image is read.
    auto image = decode_hex(hex);
    if (auto* error = std::get_if<HexError>(&image)) return raise_value_error(error->message);
    return decompiled(std::get<std::string>(image));
  });
}

}  // namespace

// The docstring opens with "name(signature)", a "--" line and a blank line, the form CPython reads
// as the function's text signature.
const PyMethodDef kCompileHexMethod = fast_method(
    "compile_hex", compile_hex,
    R"doc(compile_hex(text, resolved=False, *, level=12, env=None, base_path=None, lang=None, region=None, packages_dir=None, max_include_depth=None)
--

Like compile, but returns the image as hexadecimal text (two lowercase
digits per byte, no prefix), for callers that can only pass strings.

Returns a str.
Raises TypeError for arguments of the wrong type (resolved must be a bool),
ValueError for resolution settings without resolved=True.

>>> compile_hex("a 1\n")[:10]
'4b49564f42')doc");

const PyMethodDef kDecompileHexMethod =
    fast_method("decompile_hex", decompile_hex, R"doc(decompile_hex(hex)
--

Like decompile, for an image given as hexadecimal text (as compile_hex
writes it; white space around it is ignored).

Returns a str (KIVO text).
Raises ValueError for an odd number of digits ("hex string must have even
length"), a character that is not a hexadecimal digit ("invalid hex
digit"), or an image that is not valid.

>>> decompile_hex(compile_hex("a 1\n"))
'a 1\n')doc");

const PyMethodDef kCompileMethod = fast_method(
    "compile", compile,
    R"doc(compile(text, resolved=False, *, level=12, env=None, base_path=None, lang=None, region=None, packages_dir=None, max_include_depth=None)
--

Compile KIVO text into a compact .kivob binary image. With resolved=True
an !active document is resolved first, with the settings of resolve (env,
base_path, lang, region, packages_dir, max_include_depth; the same
defaults), and the image holds plain values, without markers or includes.
level sets the compression of the body, from 0 (stored) to 12 (the
densest and slowest, the default); decompile reads every level.

Returns bytes.
Raises TypeError for arguments of the wrong type (resolved must be a bool),
ValueError for resolution settings without resolved=True ("resolution
settings need resolved=True"), a level outside 0 to 12 or a
max_include_depth outside 0 to 16.

>>> image = compile("service\n  port 8080\n")
>>> image[:5], decompile(image)
(b'KIVOB', 'service\n  port 8080\n')
>>> decompile(compile("!active\nport:env PORT\n", resolved=True, env={"PORT": "9000"}))
'!active\n\nport 9000\n')doc");

const PyMethodDef kDecompileMethod = fast_method("decompile", decompile, R"doc(decompile(data)
--

Turn a .kivob image (bytes) back into KIVO text, keys sorted.

Returns a str.
Raises ValueError, with the reason, when data is not a valid image.

>>> decompile(compile("b 2\na 1\n"))
'a 1\nb 2\n'
>>> decompile(b"nope")
Traceback (most recent call last):
  ...
ValueError: file too small for .kivob header)doc");

}  // namespace kivo::py
