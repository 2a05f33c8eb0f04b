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
      // Beyond the 22 above: every resolution setting, for callers that need more than env and
      // base_path.
      kResolveMethod,
      kSameMeaningMethod,
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace kivo::py
