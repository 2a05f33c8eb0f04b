// stringify, format and to_prompt_block: producing KIVO text.

#include "arguments.hpp"
#include "conversion.hpp"
#include "errors.hpp"
#include "lib.hpp"
#include "module_functions.hpp"
#include "parser.hpp"
#include "plain_writer.hpp"

namespace kivo::py {

namespace {

PyObject* stringify(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"obj"};
  PyObject* bound[1];
  if (!bind_arguments({"stringify", kParams, 1}, args, nargs, kwnames, bound)) return nullptr;
  return guarded([&]() -> PyObject* {
    if (const auto text = serialize_plain(bound[0])) return to_py_str(*text);
    const auto value = py_to_value(bound[0]);
    if (!value) return nullptr;
    return to_py_str(serialize(*value, 0));
  });
}

PyObject* format(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!bind_single_text("format", "text", args, nargs, kwnames, &text)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto formatted = format_text(text);
    if (auto* error = std::get_if<FormatError>(&formatted))
      return raise_value_error(error->message);
    return to_py_str(std::get<std::string>(formatted));
  });
}

PyObject* to_prompt_block(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"text", "label"};
  PyObject* bound[2];
  std::string_view text, label = "Memory";
  if (!bind_arguments({"to_prompt_block", kParams, 1}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "text", &text) ||
      (bound[1] != nullptr && !text_arg(bound[1], "label", &label))) {
    return nullptr;
  }
  return guarded([&] {
    const std::string_view body = trim(text);
    std::string block;
    block.reserve(label.size() + body.size() + 24);
    block.append(label).append(" (KIVO):\n```kivo\n").append(body).append("\n```");
    return to_py_str(block);
  });
}

}  // namespace

const PyMethodDef kStringifyMethod =
    fast_method("stringify", stringify,
                "stringify(obj)\n--\n\nConvert a Python dict/list/value back to a KIVO string. ");

const PyMethodDef kFormatMethod = fast_method(
    "format", format,
    "format(text)\n--\n\n"
    "Reformat a KIVO string into canonical form (sorted keys, normalized indentation). ");

const PyMethodDef kToPromptBlockMethod =
    fast_method("to_prompt_block", to_prompt_block,
                "to_prompt_block(text, label=\"Memory\")\n--\n\n"
                "Wrap raw KIVO text in a labeled code block suitable for LLM system prompts.\n"
                "\n"
                "Returns a string like:\n"
                "  Core memory (KIVO):\n"
                "  ```kivo\n"
                "  <text>\n"
                "  ``` ");

}  // namespace kivo::py
