#include "method_table.hpp"

#include "module_functions.hpp"

namespace kivo::py {

PyMethodDef* module_methods() {
  // Built on first use, from PyInit: every entry's own initialisation has run by then.
  static PyMethodDef table[] = {
      kParseMethod,
      kParseToJsonMethod,
      kParseActiveToJsonMethod,
      kParseToolToJsonMethod,
      kStringifyJsonMethod,
      kCompileHexMethod,
      kDecompileHexMethod,
      kIsKivobHexMethod,
      kParseActiveMethod,
      kParseToolMethod,
      kStringifyMethod,
      kFormatMethod,
      kCompileMethod,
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
