// KivolRecord: one record with its position and its own diagnostics.
#include "errors.hpp"
#include "kivol_objects.hpp"
#include "py_ref.hpp"

namespace kivo::py {

namespace {

// Holds owned references: `values` is a dict and `diagnostics` a list. Both are non-null once
// `new_record` returns. The three size_t members are plain copies of the record's position.
struct RecordObject {
  PyObject_HEAD PyObject* values;  // dict
  PyObject* diagnostics;           // list of dicts
  std::size_t index;
  std::size_t line;
  std::size_t field_list;
};

RecordObject* as_record(PyObject* self) {
  return reinterpret_cast<RecordObject*>(self);
}

// Also visits the type, because instances of a heap type made by `PyType_FromSpec` hold a
// reference to it.
int record_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_record(self)->values);
  Py_VISIT(as_record(self)->diagnostics);
  return 0;
}

// `Py_CLEAR` sets each member to null before releasing it. A second call, such as the garbage
// collector's clear followed by dealloc, then releases nothing.
int record_clear(PyObject* self) {
  Py_CLEAR(as_record(self)->values);
  Py_CLEAR(as_record(self)->diagnostics);
  return 0;
}

// The type is saved first because `self` is freed before the type's reference is dropped.
// Untracking comes before clearing so the collector never visits a half-cleared object.
void record_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  record_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* get_index(PyObject* self, void*) {
  return PyLong_FromSize_t(as_record(self)->index);
}
PyObject* get_line(PyObject* self, void*) {
  return PyLong_FromSize_t(as_record(self)->line);
}
PyObject* get_field_list(PyObject* self, void*) {
  return PyLong_FromSize_t(as_record(self)->field_list);
}
// Returns the record's own dict, not a copy: changes made through it show up in later reads of the
// record.
PyObject* get_values(PyObject* self, void*) {
  return Py_NewRef(as_record(self)->values);
}
PyObject* get_diagnostics(PyObject* self, void*) {
  return Py_NewRef(as_record(self)->diagnostics);
}

PyObject* to_dict(PyObject* self, PyObject*) {
  return Py_NewRef(as_record(self)->values);
}
PyObject* keys(PyObject* self, PyObject*) {
  return PyDict_Keys(as_record(self)->values);
}

Py_ssize_t record_length(PyObject* self) {
  return PyDict_Size(as_record(self)->values);
}

// The value is a borrowed reference, so a new one is returned. A missing key (null without an
// error) raises IndexError, while an error from hashing or comparing the key passes through.
PyObject* record_subscript(PyObject* self, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(as_record(self)->values, key);
  if (value != nullptr) return Py_NewRef(value);
  if (PyErr_Occurred()) return nullptr;
  PyErr_Format(PyExc_IndexError, "no field %S", key);
  return nullptr;
}

// `%zd` matches the `Py_ssize_t` from `PyDict_Size`; `%zu` matches the two size_t members.
PyObject* record_repr(PyObject* self) {
  const RecordObject* r = as_record(self);
  return PyUnicode_FromFormat("<KivolRecord index=%zu line=%zu fields=%zd>", r->index, r->line,
                              PyDict_Size(r->values));
}

PyGetSetDef record_getset[] = {
    {"index", get_index, nullptr, "0-based position in the document.", nullptr},
    {"line", get_line, nullptr, "1-based source line of the record line.", nullptr},
    {"field_list", get_field_list, nullptr, "Index into the reader's field lists.", nullptr},
    {"values", get_values, nullptr, "The record itself, as a plain dict.", nullptr},
    {"diagnostics", get_diagnostics, nullptr, "Diagnostics produced by this record alone.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef record_methods[] = {
    {"to_dict", to_dict, METH_NOARGS,
     "to_dict($self)\n--\n\nAlias for `values` \xE2\x80\x94 mirrors `dict(record)` usage."},
    {"keys", keys, METH_NOARGS, "keys($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot record_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("One record produced by `kivol_stream_records` \xE2\x80\x94 the values dict "
                       "plus its\nposition and its own diagnostics.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(record_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(record_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr)},
    {Py_tp_getset, record_getset},
    {Py_tp_methods, record_methods},
    {Py_mp_length, reinterpret_cast<void*>(record_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(record_subscript)},
    {0, nullptr},
};

// `DISALLOW_INSTANTIATION` stops Python code from calling the type, so `new_record` is the only
// way to make one. `HAVE_GC` pairs with the traverse and clear slots.
PyType_Spec record_spec = {
    "kivo_native.KivolRecord",
    sizeof(RecordObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    record_slots,
};

}  // namespace

PyTypeObject* make_record_type() {
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&record_spec));
}

// Takes ownership of `new_values` via `PyRef` before any check, so it is released on every failing
// path. It uses `g_record_type`, so `make_record_type` must have run first. The object is tracked
// only after all members are set, so the collector never sees null members.
PyObject* new_record(const RecordSlots& record, PyObject* new_values) {
  PyRef values(new_values);
  if (!values) return nullptr;
  if (!PyDict_Check(values.get())) {
    PyErr_SetString(PyExc_TypeError, "KIVOL record is not an object");
    return nullptr;
  }
  PyRef diagnostics(diagnostics_to_py(record.diagnostics));
  if (!diagnostics) return nullptr;
  RecordObject* self = PyObject_GC_New(RecordObject, g_record_type);
  if (self == nullptr) return nullptr;
  self->values = values.release();
  self->diagnostics = diagnostics.release();
  self->index = record.index;
  self->line = record.line;
  self->field_list = record.field_list;
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

}  // namespace kivo::py
