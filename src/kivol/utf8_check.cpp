/*
 * Turns a UTF-8 fault into its message: a known sequence length gives the invalid form, otherwise
 * incomplete.
 */
#include "kivol/utf8_check.hpp"

namespace kivo {

std::string describe(const Utf8Fault& fault) {
  if (fault.length) {
    return "invalid utf-8 sequence of " + std::to_string(*fault.length) + " bytes from index " +
           std::to_string(fault.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

}  // namespace kivo
