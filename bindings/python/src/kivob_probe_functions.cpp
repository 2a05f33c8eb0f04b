// is_kivob and is_kivob_hex: whether bytes (or their hexadecimal text) begin a `.kivob` image.

#include "arguments.hpp"
#include "errors.hpp"
#include "hex.hpp"
#include "kivo/parser.hpp"
#include "module_functions.hpp"

namespace kivo::py {

namespace {

// The first bytes of every image.
constexpr std::string_view kImageMagic = "KIVOB";
// Hex digits of the magic, and the most digits ever decoded to test for it (8 bytes).
constexpr std::size_t kMagicHexDigits = 2 * kImageMagic.size();
// 16 hex digits decode to 8 bytes, which is more than the 5-byte magic. Long text is cut to this
// many digits before decoding, so it is never decoded in full.
constexpr std::size_t kProbeHexDigits = 16;

// A prefix test only. A shorter input such as the 4 bytes "KIVO" gives false, and no byte after
// the magic is examined.
bool starts_with_magic(std::string_view bytes) {
  return bytes.starts_with(kImageMagic);
}

// Requires bytes. Nothing is decoded, and nothing beyond the magic prefix is checked.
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
    // Trimming here matches the trimming in decode_hex, so white space at either end does not
    // count toward the 10-digit minimum.
    const std::string_view digits = trim(hex);
    // Fewer than 10 digits cannot hold the 5-byte magic. Such text gives false without decoding,
    // so odd or invalid digits in it never raise.
    if (digits.size() < kMagicHexDigits) Py_RETURN_FALSE;
    // Only the first 16 digits are decoded. A bad digit within them raises ValueError, while one
    // further on is never looked at; 40 digits are cut to 16 and give 8 bytes.
    auto decoded = decode_hex(digits.substr(0, kProbeHexDigits));
    if (auto* error = std::get_if<HexError>(&decoded)) return raise_value_error(error->message);
    return PyBool_FromLong(starts_with_magic(std::get<std::string>(decoded)));
  });
}

}  // namespace

const PyMethodDef kIsKivobHexMethod =
    fast_method("is_kivob_hex", is_kivob_hex, R"doc(is_kivob_hex(hex)
--

True when hexadecimal text (as compile_hex writes it) begins with the
.kivob magic. Only the first 16 digits are decoded; text of fewer than 10
digits is False.

Returns a bool.
Raises ValueError when the digits looked at are not valid hexadecimal
("hex string must have even length", "invalid hex digit").

>>> is_kivob_hex(compile_hex("a 1\n")), is_kivob_hex("00ff")
(True, False))doc");

const PyMethodDef kIsKivobMethod = fast_method("is_kivob", is_kivob, R"doc(is_kivob(data)
--

True when bytes begin with the .kivob magic b"KIVOB". Nothing else of the
image is checked.

Returns a bool.
Raises TypeError when data is not bytes.

>>> is_kivob(compile("a 1\n")), is_kivob(b"KIVO")
(True, False))doc");

}  // namespace kivo::py
