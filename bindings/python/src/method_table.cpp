#include "method_table.hpp"

#include "module_functions.hpp"

namespace kivo::py {

PyMethodDef* module_methods() {
  // Built on first use, from PyInit: every entry's own initialisation has run by then. The
  // commented slots are functions that join with the resolution engine and the binary image.
  static PyMethodDef table[] = {
      kParseMethod,
      kParseToJsonMethod,
      // parse_active_to_json
      // parse_tool_to_json
      kStringifyJsonMethod,
      // compile_hex
      kDecompileHexMethod,
      kIsKivobHexMethod,
      // parse_active
      // parse_tool
      kStringifyMethod,
      kFormatMethod,
      // compile
      kDecompileMethod,
      kIsKivobMethod,
      kToPromptBlockMethod,
      kDiffMethod,
      kDiffJsonMethod,
      kLoadMethod,
      // load_active
      kSaveMethod,
      kFromJsonMethod,
      kSameMeaningMethod,
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace kivo::py
