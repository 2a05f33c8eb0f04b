/*
 * Registers the KIVOL exception, six types, two method tables and six limit constants on the
 * module, returning -1 at the first step that fails. The exception and each type object are
 * created only while their global is still null, then kept for the process. A later registration
 * therefore reuses the same objects. The globals are what raise_kivol_error, new_document and
 * kivol_arrow use to raise errors and allocate instances.
 */
#include "kivol_api.hpp"

#include "kivol_arrow.hpp"
#include "kivol_objects.hpp"
#include "kivol_split.hpp"
#include "py_ref.hpp"

namespace kivo::py {

// Set on first registration and never released. raise_kivol_error calls it to build each
// KivolError instance.
PyObject* g_kivol_error = nullptr;
PyTypeObject* g_document_type = nullptr;
PyTypeObject* g_record_type = nullptr;
PyTypeObject* g_stream_type = nullptr;
PyTypeObject* g_file_stream_type = nullptr;

namespace {

// Adds `object` under `name`; the module takes its own reference, ours is kept.
bool add(PyObject* module, const char* name, PyObject* object) {
  // A null object means its creation failed with the error set. It makes registration fail here,
  // so the type factories need no check of their own.
  return object != nullptr && PyModule_AddObjectRef(module, name, object) == 0;
}

// The module takes its own reference to the int. PyRef then drops ours when the function returns.
bool add_constant(PyObject* module, const char* name, unsigned long long value) {
  const PyRef number(PyLong_FromUnsignedLongLong(value));
  return number && PyModule_AddObjectRef(module, name, number.get()) == 0;
}

PyObject* as_object(PyTypeObject* type) {
  return reinterpret_cast<PyObject*>(type);
}

}  // namespace

int register_kivol(PyObject* module) {
  // Subclasses ValueError, so code catching ValueError also catches KivolError.
  if (g_kivol_error == nullptr) {
    g_kivol_error = PyErr_NewExceptionWithDoc(
        "kivo_native.KivolError",
        "A malformed KIVOL document. Carries `kind`, `line` and `message`.", PyExc_ValueError,
        nullptr);
  }
  if (!add(module, "KivolError", g_kivol_error)) return -1;
  if (g_document_type == nullptr) g_document_type = make_document_type();
  if (!add(module, "KivolDocument", as_object(g_document_type))) return -1;
  if (g_record_type == nullptr) g_record_type = make_record_type();
  if (!add(module, "KivolRecord", as_object(g_record_type))) return -1;
  if (g_stream_type == nullptr) g_stream_type = make_stream_type();
  if (!add(module, "KivolStream", as_object(g_stream_type))) return -1;
  if (g_file_stream_type == nullptr) g_file_stream_type = make_file_stream_type();
  if (!add(module, "KivolFileStream", as_object(g_file_stream_type))) return -1;
  if (g_split_type == nullptr) g_split_type = make_split_type();
  if (!add(module, "KivolSplit", as_object(g_split_type))) return -1;
  if (g_arrow_reader_type == nullptr) g_arrow_reader_type = make_arrow_reader_type();
  if (!add(module, "KivolArrowReader", as_object(g_arrow_reader_type))) return -1;
  if (PyModule_AddFunctions(module, kivol_methods()) < 0) return -1;
  if (PyModule_AddFunctions(module, kivol_arrow_methods()) < 0) return -1;
  // Stops at the first constant that cannot be added, leaving the later ones unset.
  const bool constants =
      add_constant(module, "KIVOL_VERSION", KIVOL_VERSION) &&
      add_constant(module, "MAX_KIVOL_RECORD_BYTES", MAX_KIVOL_RECORD_BYTES) &&
      add_constant(module, "MAX_KIVOL_FIELDS", MAX_KIVOL_FIELDS) &&
      add_constant(module, "MAX_KIVOL_FIELD_NAME_BYTES", MAX_KIVOL_FIELD_NAME_BYTES) &&
      add_constant(module, "MAX_KIVOL_FIELD_LISTS", MAX_KIVOL_FIELD_LISTS) &&
      add_constant(module, "MAX_KIVOL_RECORDS", MAX_KIVOL_RECORDS);
  return constants ? 0 : -1;
}

}  // namespace kivo::py
