// Python forms of KIVOL hard errors, diagnostics and field lists.
#include "errors.hpp"
#include "kivol_objects.hpp"
#include "py_ref.hpp"

namespace kivo::py {

namespace {

PyObject* str_of(std::string_view text) {
  return to_py_str(text);
}

// An absent value becomes None. Otherwise a new str reference is returned, or null with the error
// set.
PyObject* optional_str(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return to_py_str(*text);
}

PyObject* optional_float(const std::optional<double>& x) {
  if (!x) Py_RETURN_NONE;
  return PyFloat_FromDouble(*x);
}

// Sets dict[key] = value and drops the reference to value; false when either is missing.
bool put(const PyRef& dict, const char* key, PyObject* new_value) {
  // Taking ownership first means the value's reference is dropped even when the insertion fails.
  const PyRef value(new_value);
  return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
}

// Builds one dict per field declaration. `type` is None when the field declares none, and unset
// min, max, pattern or enum become None.
PyObject* field_to_py(const FieldDecl& decl) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  const Constraints& c = decl.constraints;
  const std::string* type = decl.declared_type();
  // The && chain stops at the first failed put. The half-filled dict is then dropped by PyRef and
  // null is returned.
  const bool ok =
      put(dict, "name", str_of(decl.name)) &&
      put(dict, "type", type ? str_of(*type) : Py_NewRef(Py_None)) &&
      put(dict, "block", PyBool_FromLong(decl.block)) &&
      put(dict, "required", PyBool_FromLong(c.required)) &&
      put(dict, "readonly", PyBool_FromLong(c.readonly)) &&
      put(dict, "min", optional_float(c.min)) && put(dict, "max", optional_float(c.max)) &&
      put(dict, "pattern", optional_str(c.pattern)) &&
      put(dict, "enum",
          c.enum_values ? list_of(*c.enum_values, [](const std::string& s) { return str_of(s); })
                        : Py_NewRef(Py_None));
  return ok ? dict.release() : nullptr;
}

}  // namespace

PyObject* raise_kivol_error(const KivolError& error) {
  if (error.kind == KivolErrorKind::Interrupted) {
    // The interrupt poll stopped the work: its pending exception (KeyboardInterrupt from
    // Ctrl-C, or whatever a signal handler raised) is the one to report.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
  }
  // Builds a KivolError from the display text, then sets its kind, line and message attributes
  // before raising it.
  const PyRef display(str_of(error.display()));
  if (!display) return nullptr;
  const PyRef instance(PyObject_CallOneArg(g_kivol_error, display.get()));
  if (!instance) return nullptr;
  const auto set = [&](const char* name, PyObject* new_value) {
    const PyRef value(new_value);
    return value && PyObject_SetAttrString(instance.get(), name, value.get()) == 0;
  };
  if (set("kind", str_of(kind_name(error.kind))) && set("line", PyLong_FromSize_t(error.line)) &&
      set("message", str_of(error.message))) {
    // If an attribute cannot be set, the error from that failure stays set instead of a
    // KivolError. Either way the function returns null.
    PyErr_SetObject(g_kivol_error, instance.get());
  }
  return nullptr;
}

// Builds one dict per diagnostic. A failed put drops the partial dict, and null comes back with
// the error set.
PyObject* diagnostic_to_py(const Diagnostic& d) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  if (!put(dict, "record_index", PyLong_FromSize_t(d.record_index)) ||
      !put(dict, "line", PyLong_FromSize_t(d.line)) ||
      !put(dict, "kind", str_of(kind_name(d.kind))) || !put(dict, "message", str_of(d.message))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* diagnostics_to_py(const std::vector<Diagnostic>& diagnostics) {
  return list_of(diagnostics, diagnostic_to_py);
}

// Each field becomes a dict through field_to_py, in the list's own order.
PyObject* field_list_to_py(const FieldList& list) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  if (!put(dict, "line", PyLong_FromSize_t(list.line)) ||
      !put(dict, "arity", PyLong_FromSize_t(list.arity)) ||
      !put(dict, "fields", list_of(list.fields, field_to_py))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* field_lists_to_py(const std::vector<FieldList>& lists) {
  return list_of(lists, field_list_to_py);
}

}  // namespace kivo::py
