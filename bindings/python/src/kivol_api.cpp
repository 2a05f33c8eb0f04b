#include "kivol_api.hpp"

namespace kivo::py {

int register_kivol(PyObject*) {
  return 0;
}

}  // namespace kivo::py
