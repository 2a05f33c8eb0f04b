#include "method_table.hpp"

#include "module_functions.hpp"

namespace kivo::py {

PyMethodDef* module_methods() {
  // Built on first use, from PyInit: every entry's own initialisation has run by then. The
  // commented slots are functions that join with the resolution engine and the binary image.
  static PyMethodDef table[] = {
      kParseMethod,
      kParseToJsonMethod,
      kParseActiveToJsonMethod,
      kParseToolToJsonMethod,
      kStringifyJsonMethod,
      // compile_hex
      kDecompileHexMethod,
      kIsKivobHexMethod,
      kParseActiveMethod,
      kParseToolMethod,
      kStringifyMethod,
      kFormatMethod,
      // compile
      kDecompileMethod,
      kIsKivobMethod,
      kToPromptBlockMethod,
      kDiffMethod,
      kDiffJsonMethod,
      kLoadMethod,
      kLoadActiveMethod,
      kSaveMethod,
      kFromJsonMethod,
      kSameMeaningMethod,
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace kivo::py
