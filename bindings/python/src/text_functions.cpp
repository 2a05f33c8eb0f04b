// stringify, format and to_prompt_block: producing KIVO text.

#include "arguments.hpp"
#include "errors.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"
#include "module_functions.hpp"
#include "plain_writer.hpp"

namespace kivo::py {

namespace {

// Binds the single obj argument and runs object_to_kivo_str on it inside guarded, returning its
// result as the Python value.
PyObject* stringify(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"obj"};
  PyObject* bound[1];
  // When binding fails nothing else runs and nullptr goes back to the caller.
  if (!bind_arguments({"stringify", kParams, 1}, args, nargs, kwnames, bound)) return nullptr;
  return guarded([&] { return object_to_kivo_str(bound[0]); });
}

PyObject* format(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!bind_single_text("format", "text", args, nargs, kwnames, &text)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto formatted = format_text(text);
    // format_text gives either a FormatError or the formatted string; an error's message is raised
    // as a ValueError, and otherwise the string becomes the returned str.
    if (auto* error = std::get_if<FormatError>(&formatted))
      return raise_value_error(error->message);
    return to_py_str(std::get<std::string>(formatted));
  });
}

PyObject* to_prompt_block(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"text", "label"};
  PyObject* bound[2];
  // label keeps "Memory" unless a second argument was bound, since bound[1] is checked for nullptr
  // before text_arg reads it.
  std::string_view text, label = "Memory";
  if (!bind_arguments({"to_prompt_block", kParams, 1}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "text", &text) ||
      (bound[1] != nullptr && !text_arg(bound[1], "label", &label))) {
    return nullptr;
  }
  return guarded([&] {
    // Trimming makes the fences sit right against the text, so "  user ada\n" becomes "user ada"
    // between them.
    const std::string_view body = trim(text);
    std::string block;
    // The 24 extra bytes cover the fixed pieces: " (KIVO):\n```kivo\n" is 17 bytes and "\n```" is
    // 4, 21 in all, so the appends need no further allocation.
    block.reserve(label.size() + body.size() + 24);
    block.append(label).append(" (KIVO):\n```kivo\n").append(body).append("\n```");
    return to_py_str(block);
  });
}

}  // namespace

// Each docstring opens with the signature, then a "--" line and a blank line, the form CPython
// reads as a text signature.
const PyMethodDef kStringifyMethod = fast_method("stringify", stringify, R"doc(stringify(obj)
--

Write a Python value as KIVO text, keys sorted. dict, list, str, int,
float, bool and None take their KIVO forms; any other object (a tuple, a
set, bytes, ...) is written as its str().

Returns a str.
Raises TypeError when a dict key (at any depth) is not a str.

>>> stringify({"port": 8080, "hosts": ["a", "b"]})
'hosts\n  - a\n  - b\nport 8080\n')doc");

const PyMethodDef kFormatMethod = fast_method("format", format, R"doc(format(text)
--

Reformat KIVO text into its canonical layout: directives first, keys sorted
(ignoring case), two spaces per level, comments removed.

Returns a str ending in exactly one line feed.
Raises TypeError when text is not a str.

>>> format("b 1\n# note\na 2\n")
'a 2\nb 1\n')doc");

const PyMethodDef kToPromptBlockMethod =
    fast_method("to_prompt_block", to_prompt_block, R"doc(to_prompt_block(text, label="Memory")
--

Wrap KIVO text, trimmed of surrounding white space, in a labelled code
block for a language-model prompt: the label and " (KIVO):", then the text
between a ```kivo fence and a closing fence.

Returns a str (no line feed after the closing fence).
Raises TypeError when an argument is not a str.

>>> print(to_prompt_block("  user ada\n", "Core memory"))
Core memory (KIVO):
```kivo
user ada
```)doc");

}  // namespace kivo::py
