// _same_meaning: lets the command line refuse a rewrite that would change what a file means.

#include "arguments.hpp"
#include "errors.hpp"
#include "kivo/document_equivalence.hpp"
#include "module_functions.hpp"

namespace kivo::py {

namespace {

// Both arguments are bound and checked as text before any parsing. On a binding or type failure
// the Python error is already set, so returning null passes it on.
PyObject* same_meaning(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"text_a", "text_b"};
  PyObject* bound[2];
  std::string_view a, b;
  if (!bind_arguments({"_same_meaning", kParams, 2}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "text_a", &a) || !text_arg(bound[1], "text_b", &b)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    // Both texts are parsed before either refusal is checked. When both are refused, the error
    // raised is the one for text_a.
    const ParseResult parsed_a = parse_for_comparison(a), parsed_b = parse_for_comparison(b);
    if (parsed_a.refused) return raise_value_error(*parsed_a.refused);
    if (parsed_b.refused) return raise_value_error(*parsed_b.refused);
    // The result is a Python bool built from the comparison of the two parse results.
    return PyBool_FromLong(kivo::same_meaning(parsed_a, parsed_b));
  });
}

}  // namespace

const PyMethodDef kSameMeaningMethod = fast_method(
    "_same_meaning", same_meaning,
    "_same_meaning(text_a, text_b)\n--\n\n"
    "True when both texts parse to the same root, flags, includes, uses and key metadata. ");

}  // namespace kivo::py
