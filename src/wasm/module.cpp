/*
 * Decodes, validates and compiles a module in that order, working on the module's own copy of the
 * bytes, and hands the validator's reference list to the compiler. Any `CompileError` or
 * allocation failure along the way becomes a null result plus a message.
 */
#include "wasm/module.hpp"

#include "wasm/compiler.hpp"
#include "wasm/decoder.hpp"
#include "wasm/validator.hpp"

namespace kivo::wasm {

const char* type_name(ValType t) {
  switch (t) {
    case ValType::I32:
      return "i32";
    case ValType::I64:
      return "i64";
    case ValType::F32:
      return "f32";
    case ValType::F64:
      return "f64";
    case ValType::FuncRef:
      return "funcref";
    case ValType::ExternRef:
      return "externref";
    case ValType::Unknown:
      break;
  }
  // `Unknown`, the bottom type of unreachable code, falls through to here.
  return "nothing";
}

std::shared_ptr<const Module> compile_module(std::string_view bytes, std::string& error) {
  auto m = std::make_shared<Module>();
  // Functions record their bodies as positions in `bytes`, so the copy has to outlive the caller's
  // view.
  m->bytes.assign(bytes);
  try {
    decode_module(*m);
    std::vector<bool> refs = validate_module(*m);
    compile_functions(*m, refs);
  } catch (const CompileError& e) {
    error = e.what();
    return nullptr;
  } catch (const std::bad_alloc&) {
    error = "module needs more memory than is available";
    return nullptr;
  }
  return m;
}

}  // namespace kivo::wasm
