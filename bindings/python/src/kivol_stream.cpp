// KivolStream and KivolFileStream: iterators that produce one record per `next`.
//
// Each stream is borrowed exclusively while it produces a record, and shared while a property
// is read. Converting a record allocates, which can run the garbage collector and so arbitrary
// Python code (finalizers) that may touch the same stream: the borrow state catches that
// re-entry and refuses it with RuntimeError "Already borrowed".
#include "errors.hpp"
#include "kivo/kivo.hpp"
#include "kivol_objects.hpp"
#include "kivol_record_dict.hpp"

namespace kivo::py {

namespace {

constexpr const char* kAlreadyBorrowed = "Already borrowed";

// An exclusive borrow is granted only when there is no borrow at all. A shared borrow is granted
// whenever there is no exclusive one, so several getters may nest.
struct Borrow {
  bool exclusive = false;
  int shared = 0;
};

// A text stream owns its copy of the text; the core reads from it.
struct TextState {
  std::string text;
  ReaderCore core;
};

// new_text_stream sets only `text` and new_file_stream sets only `file`. core_of chooses between
// them by whether `text` is non-null, and dealloc deletes both, where deleting null does nothing.
struct StreamObject {
  PyObject_HEAD TextState* text;  // KivolStream
  KivolStreamReader* file;        // KivolFileStream
  StreamYield yield;
  Borrow borrow;
  FieldKeyCache* keys;  // owned
  RecordSlots* record;  // owned; refilled by every `next`
};

StreamObject* as_stream(PyObject* self) {
  return reinterpret_cast<StreamObject*>(self);
}

const ReaderCore& core_of(const StreamObject* s) {
  return s->text ? s->text->core : s->file->core();
}

// A refused attempt leaves the flag alone, so an outer borrow survives. For example, if a
// finalizer calls `next` on the same stream during a conversion, it finds `exclusive` set, gets
// RuntimeError, and the outer call keeps its borrow until it returns.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(Borrow& borrow) : borrow_(borrow) {
    ok_ = !borrow.exclusive && borrow.shared == 0;
    if (ok_) borrow.exclusive = true;
  }
  ~ExclusiveBorrow() {
    if (ok_) borrow_.exclusive = false;
  }
  bool ok() const { return ok_; }

 private:
  Borrow& borrow_;
  bool ok_;
};

// Refused only while an exclusive borrow is held, such as a finalizer reading `field_lists` during
// `next`.
class SharedBorrow {
 public:
  explicit SharedBorrow(Borrow& borrow) : borrow_(borrow), ok_(!borrow.exclusive) {
    if (ok_) ++borrow.shared;
  }
  ~SharedBorrow() {
    if (ok_) --borrow_.shared;
  }
  bool ok() const { return ok_; }

 private:
  Borrow& borrow_;
  bool ok_;
};

PyObject* already_borrowed() {
  PyErr_SetString(PyExc_RuntimeError, kAlreadyBorrowed);
  return nullptr;
}

// As with KivolSplit, the type is saved first and its instance reference is released after
// tp_free.
void stream_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete as_stream(self)->text;
  delete as_stream(self)->file;
  delete as_stream(self)->keys;
  delete as_stream(self)->record;
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* stream_iter(PyObject* self) {
  return Py_NewRef(self);
}

// Converts the record that the last `next` filled. For JSON, the line is written from a value tree
// of the slots; this relies on new_stream leaving `block_values` unset in that mode. Otherwise the
// dict comes from the key cache, and for the Record yield it is then wrapped by new_record.
PyObject* yielded(const StreamObject* s) {
  RecordSlots& record = *s->record;
  const std::vector<FieldList>& lists = core_of(s).field_lists;
  if (s->yield == StreamYield::Json) {
    std::string line;
    write_json_depth(line, record.take_value(lists[record.field_list]), 0);
    return to_py_str(line);
  }
  PyObject* values = s->keys->record_dict(record, lists);
  return s->yield == StreamYield::Record ? new_record(record, values) : values;
}

// The exclusive borrow is held across both reading and conversion. A nullptr return with no error
// set is how iternext signals the end of iteration.
PyObject* stream_next(PyObject* self) {
  StreamObject* s = as_stream(self);
  ExclusiveBorrow borrow(s->borrow);
  if (!borrow.ok()) return already_borrowed();
  return guarded([&]() -> PyObject* {
    if (s->text) {
      TextStep step = next_record(s->text->core, s->text->text, *s->record);
      if (std::holds_alternative<RecordReady>(step)) return yielded(s);
      if (auto* failure = std::get_if<KivolError>(&step)) return raise_kivol_error(*failure);
      return nullptr;  // end of iteration: no error set
    }
    StreamStep step = s->file->next_record(*s->record);
    if (std::holds_alternative<RecordReady>(step)) return yielded(s);
    if (auto* failure = std::get_if<KivolError>(&step)) return raise_kivol_error(*failure);
    if (auto* failure = std::get_if<KivolIoError>(&step)) {
      return raise_os_error("I/O error while reading KIVOL: " + failure->message);
    }
    return nullptr;
  });
}

// These getters take a shared borrow, so they refuse to run while `next` holds the stream.
PyObject* get_version(PyObject* self, void*) {
  SharedBorrow borrow(as_stream(self)->borrow);
  if (!borrow.ok()) return already_borrowed();
  return PyLong_FromUnsignedLong(core_of(as_stream(self)).version);
}

PyObject* get_field_lists(PyObject* self, void*) {
  SharedBorrow borrow(as_stream(self)->borrow);
  if (!borrow.ok()) return already_borrowed();
  // The conversion allocates, so it runs inside guarded.
  return guarded([&] { return field_lists_to_py(core_of(as_stream(self)).field_lists); });
}

PyObject* get_trailing(PyObject* self, void*) {
  SharedBorrow borrow(as_stream(self)->borrow);
  if (!borrow.ok()) return already_borrowed();
  return guarded([&] { return diagnostics_to_py(core_of(as_stream(self)).pending_diagnostics); });
}

#define KIVOL_VERSION_DOC "Format version from the prologue (the N of `!kivol N`)."
#define KIVOL_FIELD_LISTS_DOC "Field lists seen so far, in declaration order."

PyGetSetDef text_getset[] = {
    {"version", get_version, nullptr, KIVOL_VERSION_DOC, nullptr},
    {"field_lists", get_field_lists, nullptr, KIVOL_FIELD_LISTS_DOC, nullptr},
    {"trailing_diagnostics", get_trailing, nullptr,
     "Diagnostics found after the last record \xE2\x80\x94 `OrphanBlockLine` at end of\ninput. "
     "Empty until iteration finishes.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef file_getset[] = {
    {"version", get_version, nullptr, KIVOL_VERSION_DOC, nullptr},
    {"field_lists", get_field_lists, nullptr, KIVOL_FIELD_LISTS_DOC, nullptr},
    {"trailing_diagnostics", get_trailing, nullptr, "Diagnostics recorded after the last record.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Streams are generic over what they yield (`KivolStream[dict]`, `KivolStream[KivolRecord]`),
// as their type stubs say, so annotations that subscript them also work at run time.
PyMethodDef stream_methods[] = {
    {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS,
     "KivolStream[T]: the stream type, yielding T."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot text_slots[] = {
    {Py_tp_doc,
     const_cast<char*>(
         "Iterator over the records of an in-memory KIVOL document.\n\nYields record dicts, or "
         "`KivolRecord` objects when built by\n`kivol_stream_records`. A malformed document raises "
         "`KivolError`\nfrom `__next__`, which ends the iteration.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(stream_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(stream_next)},
    {Py_tp_getset, text_getset},
    {Py_tp_methods, stream_methods},
    {0, nullptr},
};

PyType_Slot file_slots[] = {
    {Py_tp_doc,
     const_cast<char*>(
         "Iterator over the records of a KIVOL **file**, read incrementally."
         "\n\nThe document is never held in memory: live memory is one record, bounded by\n"
         "`MAX_KIVOL_RECORD_BYTES`. A malformed document raises `KivolError`; "
         "a\nfailed read raises `OSError`.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(stream_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(stream_next)},
    {Py_tp_getset, file_getset},
    {Py_tp_methods, stream_methods},
    {0, nullptr},
};

// Instances can be made only through new_text_stream and new_file_stream; Python code cannot call
// these types.
constexpr unsigned kStreamFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;

PyType_Spec text_spec = {"kivo_native.KivolStream", sizeof(StreamObject), 0, kStreamFlags,
                         text_slots};
PyType_Spec file_spec = {"kivo_native.KivolFileStream", sizeof(StreamObject), 0, kStreamFlags,
                         file_slots};

// Takes ownership of `text` and `file` even on failure: if PyObject_New fails, every allocation
// here is deleted before returning nullptr.
PyObject* new_stream(PyTypeObject* type, TextState* text, KivolStreamReader* file,
                     StreamYield yield) {
  auto* keys = new FieldKeyCache();
  auto* record = new RecordSlots();
  StreamObject* self = PyObject_New(StreamObject, type);
  if (self == nullptr) {
    delete text;
    delete file;
    delete keys;
    delete record;
    return nullptr;
  }
  // Dicts and record objects take their block values straight from the parser; JSON lines are
  // written from value trees.
  if (yield != StreamYield::Json) record->block_values = keys->block_values();
  self->keys = keys;
  self->record = record;
  self->text = text;
  self->file = file;
  self->yield = yield;
  // PyObject_New runs no C++ constructors, so the Borrow is constructed in place to get its zeroed
  // defaults.
  new (&self->borrow) Borrow();
  return reinterpret_cast<PyObject*>(self);
}

}  // namespace

PyTypeObject* make_stream_type() {
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&text_spec));
}

PyTypeObject* make_file_stream_type() {
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&file_spec));
}

// The text is copied into the stream's own state, so the caller's buffer need not outlive the
// stream. g_stream_type must already be set.
PyObject* new_text_stream(std::string_view text, ReaderCore&& core, StreamYield yield) {
  auto* state = new TextState{std::string(text), std::move(core)};
  return new_stream(g_stream_type, state, nullptr, yield);
}

// Ownership of the reader passes to the stream, which deletes it in stream_dealloc.
PyObject* new_file_stream(std::unique_ptr<KivolStreamReader> reader, StreamYield yield) {
  return new_stream(g_file_stream_type, nullptr, reader.release(), yield);
}

}  // namespace kivo::py
