#include "limit_report.hpp"

#include "errors.hpp"
#include "kivo/parser.hpp"

namespace kivo::py {

bool report_limits(const ParseResult& result) {
  if (result.refused) {
    raise_value_error(*result.refused);
    return false;
  }
  return warn_limits(result.limits);
}

bool warn_limits(const std::vector<LimitHit>& hits) {
  if (hits.empty()) return true;
  const std::string message = limits_message(hits);
  // The stack level 1 names the caller of the module function.
  return PyErr_WarnEx(g_limit_warning, message.c_str(), 1) == 0;
}

}  // namespace kivo::py
