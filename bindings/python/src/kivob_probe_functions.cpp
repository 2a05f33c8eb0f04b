// is_kivob and is_kivob_hex: whether bytes (or their hexadecimal text) begin a `.kivob` image.

#include "arguments.hpp"
#include "errors.hpp"
#include "hex.hpp"
#include "module_functions.hpp"
#include "parser.hpp"

namespace kivo::py {

namespace {

// The first bytes of every image.
constexpr std::string_view kImageMagic = "KIVOB";
// Hex digits of the magic, and the most digits ever decoded to test for it (8 bytes).
constexpr std::size_t kMagicHexDigits = 2 * kImageMagic.size();
constexpr std::size_t kProbeHexDigits = 16;

bool starts_with_magic(std::string_view bytes) {
  return bytes.starts_with(kImageMagic);
}

PyObject* is_kivob(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"data"};
  PyObject* bound[1];
  std::string_view data;
  if (!bind_arguments({"is_kivob", kParams, 1}, args, nargs, kwnames, bound) ||
      !bytes_arg(bound[0], "data", &data)) {
    return nullptr;
  }
  return PyBool_FromLong(starts_with_magic(data));
}

PyObject* is_kivob_hex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view hex;
  if (!bind_single_text("is_kivob_hex", "hex", args, nargs, kwnames, &hex)) return nullptr;
  return guarded([&]() -> PyObject* {
    const std::string_view digits = trim(hex);
    if (digits.size() < kMagicHexDigits) Py_RETURN_FALSE;
    auto decoded = decode_hex(digits.substr(0, kProbeHexDigits));
    if (auto* error = std::get_if<HexError>(&decoded)) return raise_value_error(error->message);
    return PyBool_FromLong(starts_with_magic(std::get<std::string>(decoded)));
  });
}

}  // namespace

const PyMethodDef kIsKivobHexMethod = fast_method(
    "is_kivob_hex", is_kivob_hex,
    "is_kivob_hex(hex)\n--\n\n"
    "True if decoding the **hex prefix** (up to 16 hex chars \u2192 8 bytes) yields a `.kivob` "
    "magic header. ");

const PyMethodDef kIsKivobMethod =
    fast_method("is_kivob", is_kivob,
                "is_kivob(data)\n--\n\nCheck whether bytes start with the .kivob magic header. ");

}  // namespace kivo::py
