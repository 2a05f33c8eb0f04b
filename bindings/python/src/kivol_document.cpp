// KivolDocument: a fully parsed document. The record dicts are built on first need and then
// kept, so `records` and iteration share one list; indexing, the JSON projections and
// `to_kivol` work from the core document.
#include "conversion.hpp"
#include "errors.hpp"
#include "kivol_objects.hpp"
#include "kivol_record_dict.hpp"
#include "py_ref.hpp"

namespace kivo::py {

namespace {

struct DocumentObject {
  PyObject_HEAD KivolDocument* document;  // owned
  // Null until kept_records first runs, after which it owns one reference. document_clear releases
  // it, both during collection and at dealloc.
  PyObject* records;                      // list of dicts, or nullptr until first needed
};

DocumentObject* as_document(PyObject* self) {
  return reinterpret_cast<DocumentObject*>(self);
}
const KivolDocument& core_of(PyObject* self) {
  return *as_document(self)->document;
}

// Visits the type as well, since every instance of a heap type holds a reference to it.
int document_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_document(self)->records);
  return 0;
}

// Only the record list is cleared. The core document holds no Python objects and lives until
// dealloc.
int document_clear(PyObject* self) {
  Py_CLEAR(as_document(self)->records);
  return 0;
}

// Untracked before clearing, so the collector cannot visit an object that is partly torn down.
void document_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  document_clear(self);
  delete as_document(self)->document;
  type->tp_free(self);
  Py_DECREF(type);
}

// The kept list of record dicts (borrowed reference), built on first use.
PyObject* kept_records(PyObject* self) {
  DocumentObject* d = as_document(self);
  if (d->records != nullptr) return d->records;
  const KivolDocument& document = *d->document;
  const std::size_t count = document.record_count();
  PyRef list(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  FieldKeyCache keys;
  CollectionPause pause;
  for (std::size_t i = 0; i < count; ++i) {
    // Interrupts are polled with the 1-based record count. A pending interrupt or a failed dict
    // ends the build, and PyRef drops the partial list without keeping it.
    PyObject* item =
        interrupt_due(python_interrupt(), i + 1) ? nullptr : keys.record_dict(document, i);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  // The interrupt poll runs signal handlers, which may have read `records` meanwhile.
  if (d->records != nullptr) return d->records;
  // If a list was kept meanwhile, that one is returned and ours is dropped, so every caller sees
  // one list.
  d->records = list.release();
  return d->records;
}

PyObject* sizes_to_py(const std::vector<std::size_t>& sizes) {
  return list_of(sizes, [](std::size_t n) { return PyLong_FromSize_t(n); });
}

PyObject* get_version(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(core_of(self).version);
}
// Returns a new reference to the same kept list each time. Changes made to it through one access
// show in the next and in iteration.
PyObject* get_records(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    PyObject* list = kept_records(self);
    return list ? Py_NewRef(list) : nullptr;
  });
}
// Diagnostics and field lists are converted afresh on each access, unlike records.
PyObject* get_diagnostics(PyObject* self, void*) {
  return guarded([&] { return diagnostics_to_py(core_of(self).diagnostics); });
}
PyObject* get_field_lists(PyObject* self, void*) {
  return guarded([&] { return field_lists_to_py(core_of(self).field_lists); });
}
PyObject* get_record_lines(PyObject* self, void*) {
  return sizes_to_py(core_of(self).record_lines);
}
PyObject* get_record_field_lists(PyObject* self, void*) {
  return sizes_to_py(core_of(self).record_field_lists);
}

// With 3 records, field_list_for(3) and field_list_for(2**70) return None, while
// field_list_for(-1) raises OverflowError. Negative indices do not count from the end here.
PyObject* field_list_for(PyObject* self, PyObject* arg) {
  if (!PyLong_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be interpreted as an integer",
                 Py_TYPE(arg)->tp_name);
    return nullptr;
  }
  int overflow = 0;
  const long long index = PyLong_AsLongLongAndOverflow(arg, &overflow);
  if (index == -1 && PyErr_Occurred()) return nullptr;
  if (overflow > 0) Py_RETURN_NONE;  // past the records
  if (overflow < 0 || index < 0) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
    return nullptr;
  }
  const KivolDocument& document = core_of(self);
  if (static_cast<unsigned long long>(index) >= document.record_count()) Py_RETURN_NONE;
  // record_field_lists maps the record index to a position in field_lists.
  return guarded(
      [&] { return field_list_to_py(document.field_lists[document.record_field_lists[index]]); });
}

PyObject* to_json_method(PyObject* self, PyObject*) {
  return guarded([&] { return to_py_str(to_json(core_of(self))); });
}
PyObject* to_ndjson_method(PyObject* self, PyObject*) {
  return guarded([&] { return to_py_str(to_ndjson(core_of(self))); });
}
PyObject* to_kivol_method(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    // write_document polls for interrupts, so a KeyboardInterrupt can end the write through
    // raise_kivol_error.
    auto written = write_document(core_of(self), python_interrupt());
    if (auto* failure = std::get_if<KivolError>(&written)) return raise_kivol_error(*failure);
    return to_py_str(std::get<std::string>(written));
  });
}

Py_ssize_t document_length(PyObject* self) {
  return static_cast<Py_ssize_t>(core_of(self).record_count());
}

PyObject* document_iter(PyObject* self) {
  return guarded([&]() -> PyObject* {
    PyObject* list = kept_records(self);
    return list ? PyObject_GetIter(list) : nullptr;
  });
}

// Negative indices count from the end as for a list: with 5 records, -1 is record 4 and -6 is out
// of range. An int too large for Py_ssize_t raises IndexError, not OverflowError.
PyObject* document_subscript(PyObject* self, PyObject* key) {
  if (!PyLong_Check(key)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be interpreted as an integer",
                 Py_TYPE(key)->tp_name);
    return nullptr;
  }
  const KivolDocument& document = core_of(self);
  const auto size = static_cast<Py_ssize_t>(document.record_count());
  Py_ssize_t index = PyLong_AsSsize_t(key);
  if (index == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return nullptr;
    PyErr_Clear();
    index = size;  // out of range either way
  }
  if (index < 0) index += size;
  if (index < 0 || index >= size) {
    PyErr_SetString(PyExc_IndexError, "KIVOL record index out of range");
    return nullptr;
  }
  // The dict is built from the core document, not from the kept list. Each access gives a fresh
  // dict, and edits made through `records` do not show here.
  return guarded([&] { return value_to_py(document.record(static_cast<std::size_t>(index))); });
}

PyObject* document_repr(PyObject* self) {
  const KivolDocument& d = core_of(self);
  return PyUnicode_FromFormat(
      "<KivolDocument version=%u records=%zu field_lists=%zu diagnostics=%zu>", d.version,
      d.record_count(), d.field_lists.size(), d.diagnostics.size());
}

PyGetSetDef document_getset[] = {
    {"version", get_version, nullptr, "Format version from the prologue (the N of `!kivol N`).",
     nullptr},
    {"records", get_records, nullptr, "Records in document order, each a dict.", nullptr},
    {"diagnostics", get_diagnostics, nullptr,
     "Every diagnostic, in record order: dicts with record_index, line, kind and message.",
     nullptr},
    {"field_lists", get_field_lists, nullptr, "Field lists (`!fields` lines) in declaration order.",
     nullptr},
    {"record_lines", get_record_lines, nullptr, "1-based source line of each record's record line.",
     nullptr},
    {"record_field_lists", get_record_field_lists, nullptr,
     "`records[i]` was parsed under `field_lists[record_field_lists[i]]`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef document_methods[] = {
    {"field_list_for", field_list_for, METH_O,
     "field_list_for($self, index)\n--\n\nThe field list in effect for record `index`, or "
     "`None`."},
    {"to_json", to_json_method, METH_NOARGS,
     "to_json($self)\n--\n\nThe records as a canonical JSON array (compact, keys sorted)."},
    {"to_ndjson", to_ndjson_method, METH_NOARGS,
     "to_ndjson($self)\n--\n\nThe records as canonical NDJSON: one JSON object per line."},
    {"to_kivol", to_kivol_method, METH_NOARGS,
     "to_kivol($self)\n--\n\nThe document written as canonical KIVOL text.\n\nRaises "
     "`KivolError` with kind `Unwritable` when a value has no KIVOL\nrendering."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot document_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("A fully parsed KIVOL document, made by `kivol_parse` or `kivol_load`.\n\n"
                       "Iterating the document yields the record dicts; `diagnostics` holds every\n"
                       "observation about them in record order.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(document_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(document_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(document_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(document_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(document_iter)},
    {Py_tp_getset, document_getset},
    {Py_tp_methods, document_methods},
    {Py_mp_length, reinterpret_cast<void*>(document_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(document_subscript)},
    {0, nullptr},
};

PyType_Spec document_spec = {
    "kivo_native.KivolDocument",
    sizeof(DocumentObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    document_slots,
};

}  // namespace

PyTypeObject* make_document_type() {
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&document_spec));
}

// Moves the document onto the heap for the object to own. If the object cannot be allocated, that
// copy is deleted and null is returned.
PyObject* new_document(KivolDocument&& document) {
  auto* owned = new KivolDocument(std::move(document));
  DocumentObject* self = PyObject_GC_New(DocumentObject, g_document_type);
  if (self == nullptr) {
    delete owned;
    return nullptr;
  }
  self->document = owned;
  self->records = nullptr;
  // Tracked only after both fields are set, so document_traverse never reads uninitialised fields.
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

}  // namespace kivo::py
