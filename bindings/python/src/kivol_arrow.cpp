// kivol_arrow and KivolArrowReader: the records of a KIVOL file (or of one split) as Arrow record
// batches, handed to pyarrow, polars, DuckDB and others through the Arrow PyCapsule protocol.
#include "kivol_arrow.hpp"

#include "arguments.hpp"
#include "errors.hpp"
#include "kivol_objects.hpp"
#include "kivol_split.hpp"
#include "module_functions.hpp"

namespace kivo::py {

// Set by register_kivol. kivol_arrow allocates every reader with this type.
PyTypeObject* g_arrow_reader_type = nullptr;

namespace {

// The C layout of a KivolArrowReader. The shared_ptr sits on the heap behind a raw pointer because
// Python allocates the object and runs no C++ constructor.
struct ArrowReaderObject {
  // Deleted in reader_dealloc, which drops this reader's share of the stream state.
  PyObject_HEAD std::shared_ptr<ArrowStreamState>* state;  // owned
  // Set only after a capsule owns the stream, so a failed export leaves the reader able to try
  // again.
  bool taken;  // the stream was handed out; a reader reads its file once
};

ArrowReaderObject* as_reader(PyObject* self) {
  return reinterpret_cast<ArrowReaderObject*>(self);
}

// Instances of a heap type hold a reference to their type. It is released last because tp_free is
// read from the type.
void reader_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete as_reader(self)->state;
  type->tp_free(self);
  Py_DECREF(type);
}

// Runs when the capsule is collected. A consumer that moved the stream out leaves release null, so
// only a stream still owned by the capsule is released before the struct is deleted.
void stream_capsule_free(PyObject* capsule) {
  auto* stream =
      static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  if (stream == nullptr) return;
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

// Same ownership rule as stream_capsule_free, applied to the schema capsule.
void schema_capsule_free(PyObject* capsule) {
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
  if (schema == nullptr) return;
  if (schema->release != nullptr) schema->release(schema);
  delete schema;
}

PyObject* arrow_c_stream(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  // requested_schema may be given; the reader offers its own schema only, which the protocol
  // allows.
  if (nargs > 1 || (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 1)) {
    PyErr_SetString(PyExc_TypeError, "__arrow_c_stream__ takes at most one argument");
    return nullptr;
  }
  ArrowReaderObject* reader = as_reader(self);
  // Checked before anything is allocated, so a second call raises ValueError and leaves the state
  // untouched.
  if (reader->taken) {
    PyErr_SetString(PyExc_ValueError,
                    "the Arrow stream of this reader was already taken (a reader reads its file "
                    "once; call kivol_arrow again)");
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    auto* stream = new ArrowArrayStream;
    export_arrow_stream(*reader->state, stream);
    PyObject* capsule = PyCapsule_New(stream, "arrow_array_stream", stream_capsule_free);
    if (capsule == nullptr) {
      // If the capsule cannot be made, no destructor owns the stream, so it is released and
      // deleted here. `taken` stays false.
      stream->release(stream);
      delete stream;
      return nullptr;
    }
    // Marked only once the capsule owns the stream.
    reader->taken = true;
    return capsule;
  });
}

// Can be called any number of times, before or after the stream is taken. Each call exports a
// fresh schema from the column plan kept in the state.
PyObject* arrow_c_schema(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto* schema = new ArrowSchema;
    export_arrow_schema((*as_reader(self)->state)->plan, schema);
    PyObject* capsule = PyCapsule_New(schema, "arrow_schema", schema_capsule_free);
    if (capsule == nullptr) {
      // On failure the schema is freed here, and the null capsule is returned with the Python
      // error set.
      schema->release(schema);
      delete schema;
    }
    return capsule;
  });
}

// The state lock is taken with the interpreter lock released. A thread reading the stream while
// holding the state lock then cannot deadlock against this thread waiting for it.
PyObject* get_trailing(PyObject* self, void*) {
  ArrowStreamState& state = **as_reader(self)->state;
  return guarded([&]() -> PyObject* {
    std::vector<Diagnostic> trailing;
    {
      // The stream may be read by a thread that does not hold the interpreter lock; the state's
      // own lock orders the two.
      Py_BEGIN_ALLOW_THREADS const std::lock_guard lock(state.mutex);
      // Until the stream has been read to its end the list stays empty, so an unread or partly
      // read reader reports no trailing diagnostics.
      if (state.finished) trailing = state.reader->core().pending_diagnostics;
      Py_END_ALLOW_THREADS
    }
    return diagnostics_to_py(trailing);
  });
}

// __arrow_c_stream__ is cast through void* because its fastcall-with-keywords signature differs
// from PyCFunction.
PyMethodDef reader_methods[] = {
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(arrow_c_stream)),
     METH_FASTCALL | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\n"
     "The records as an ArrowArrayStream in a PyCapsule (the Arrow PyCapsule protocol).\n"
     "It can be taken once; the stream keeps what it reads alive until it is released."},
    {"__arrow_c_schema__", arrow_c_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe schema of the batches as an ArrowSchema in a "
     "PyCapsule."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef reader_getset[] = {
    {"trailing_diagnostics", get_trailing, nullptr,
     "Diagnostics recorded after the last record (orphan lines at the end of the input), once "
     "the stream has been read to its end.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With no new or init slot and DISALLOW_INSTANTIATION set, readers can only come from kivol_arrow.
PyType_Slot reader_slots[] = {
    {Py_tp_doc,
     const_cast<char*>(
         "The records of a KIVOL file as Arrow record batches, made by `kivol_arrow`.\n\n"
         "Give it to any reader of the Arrow PyCapsule protocol:\n"
         "`pyarrow.RecordBatchReader.from_stream(r)`, `pyarrow.table(r)`,\n"
         "`polars.from_arrow(...)`, DuckDB. Its stream can be taken once.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_methods, reader_methods},
    {Py_tp_getset, reader_getset},
    {0, nullptr},
};

PyType_Spec reader_spec = {"kivo_native.KivolArrowReader", sizeof(ArrowReaderObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, reader_slots};

// Largest accepted batch_rows: 2^30, which is 1073741824 rows.
constexpr std::size_t kMaxBatchRows = 1u << 30;

// An absent argument keeps the caller's default. bool is refused although it is an int subclass. 0
// and 2^30+1 raise ValueError while 2^30 passes, and an int beyond long long also raises
// ValueError rather than OverflowError.
bool batch_rows_arg(PyObject* obj, std::size_t* out) {
  if (obj == nullptr) return true;
  if (!PyLong_Check(obj) || PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument 'batch_rows': expected an int, got %s",
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || value < 1 || static_cast<unsigned long long>(value) > kMaxBatchRows) {
    PyErr_Format(PyExc_ValueError, "batch_rows must be from 1 to %zu", kMaxBatchRows);
    return false;
  }
  *out = static_cast<std::size_t>(value);
  return true;
}

// Absent or None leaves the overrides empty. Pairs are appended in dict order, and their names and
// types are not judged here: plan_arrow_columns does that.
bool types_arg(PyObject* obj, ArrowTypeOverrides* out) {
  if (obj == nullptr || obj == Py_None) return true;
  if (!PyDict_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument 'types': expected a dict of str to str, got %s",
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    std::string_view name, type;
    if (!PyUnicode_Check(key) || !PyUnicode_Check(value)) {
      PyErr_SetString(PyExc_TypeError, "argument 'types': expected a dict of str to str");
      return false;
    }
    if (!utf8_of(key, &name) || !utf8_of(value, &type)) return false;
    out->emplace_back(std::string(name), std::string(type));
  }
  return true;
}

// The field lists of the whole file: from the split, or from a split pass over the file.
bool file_field_lists(const PathArgument& path, PyObject* split, std::vector<FieldList>* out) {
  // With a split, its declared field lists are re-read and the file is not scanned. Without one,
  // plan_splits scans the file and only its field lists are kept.
  if (split != nullptr && split != Py_None) {
    const KivolSplit* descriptor = nullptr;
    std::vector<DeclaredFieldList> declared;
    if (!split_of(split, &descriptor, &declared)) return false;
    auto lists = read_declared(declared);
    if (auto* failure = std::get_if<std::string>(&lists)) {
      PyErr_SetString(PyExc_ValueError, failure->c_str());
      return false;
    }
    *out = std::get<std::vector<FieldList>>(std::move(lists));
    return true;
  }
  auto plan = plan_splits(path.bytes, UINT64_MAX, python_interrupt());
  // Raises from the failure, then returns false through the comma expression, so the caller sees
  // the error already set.
  if (auto* failure = std::get_if<KivolError>(&plan)) return raise_kivol_error(*failure), false;
  if (auto* failure = std::get_if<KivolIoError>(&plan))
    return raise_reader_io(*failure, path), false;
  *out = std::move(std::get<SplitPlan>(plan).field_lists);
  return true;
}

PyObject* kivol_arrow(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"file_path", "split", "batch_rows",
                                      "validate",  "types", "diagnostics"};
  PyObject* bound[6];
  if (!bind_arguments({"kivol_arrow", names, 1, 1}, args, nargs, kwnames, bound)) return nullptr;
  PathArgument path;
  // These defaults stand when a keyword is absent, because the argument helpers leave their
  // outputs untouched in that case.
  std::size_t batch_rows = 65536;
  bool validate = false, diagnostics = true;
  ArrowTypeOverrides types;
  if (!path_arg(bound[0], "file_path", &path) || !batch_rows_arg(bound[2], &batch_rows) ||
      !flag_arg(bound[3], "validate", &validate) || !types_arg(bound[4], &types) ||
      !flag_arg(bound[5], "diagnostics", &diagnostics)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    // A path with an embedded NUL raises OSError before anything is opened.
    if (path.bytes.find('\0') != std::string::npos) {
      return raise_os_error("file name contained an unexpected NUL byte");
    }
    std::vector<FieldList> lists;
    // Field lists and the column plan are worked out before the reader is opened, so a bad `types`
    // entry raises before the file is opened for reading.
    if (!file_field_lists(path, bound[1], &lists)) return nullptr;
    auto plan = plan_arrow_columns(lists, types, diagnostics);
    if (auto* failure = std::get_if<std::string>(&plan)) {
      PyErr_SetString(PyExc_ValueError, failure->c_str());
      return nullptr;
    }
    // The reader polls no interrupt: a consumer may read the stream without the interpreter lock.
    auto reader = open_file_reader(path, bound[1], validate, InterruptCheck{});
    if (!reader) return nullptr;
    // The state owns the reader, the column plan and the batch size. The reader object holds it
    // through a heap shared_ptr.
    auto state = std::make_shared<ArrowStreamState>(
        std::move(reader), std::get<ArrowPlan>(std::move(plan)), batch_rows);
    auto* held = new std::shared_ptr<ArrowStreamState>(std::move(state));
    ArrowReaderObject* self = PyObject_New(ArrowReaderObject, g_arrow_reader_type);
    // If the object cannot be allocated, deleting the holder frees the state, and the open reader
    // with it.
    if (self == nullptr) {
      delete held;
      return nullptr;
    }
    self->state = held;
    self->taken = false;
    return reinterpret_cast<PyObject*>(self);
  });
}

}  // namespace

PyTypeObject* make_arrow_reader_type() {
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&reader_spec));
}

// A static table returned by pointer and terminated by a null entry. register_kivol adds it with
// PyModule_AddFunctions.
PyMethodDef* kivol_arrow_methods() {
  static PyMethodDef table[] = {
      fast_method(
          "kivol_arrow", kivol_arrow,
          R"doc(kivol_arrow(file_path, *, split=None, batch_rows=65536, validate=False, types=None, diagnostics=True)
--

Read a KIVOL file (or one split of it, from kivol_splits) as Arrow record
batches, without a Python object per record. pyarrow is not needed to call
it; pass the result to pyarrow.RecordBatchReader.from_stream, pyarrow.table,
polars.from_arrow or DuckDB.

Columns: one per field name of the file, in first-declaration order. A
field declared int is int64, float is float64, bool is bool, str or string
is utf8. An undeclared inline field is utf8 holding the part as written,
and a block field utf8 holding the block's canonical JSON; their field
metadata says so ("kivo.encoding": "text" or "json"). A name declared with
two different types is utf8. types={"name": "float64", ...} sets a column's
type (int64, float64, bool or utf8). A value that does not fit its column
is null there, and its record gets a CastFailed diagnostic. With several
field lists, _field_list holds each record's field list; _diagnostics
holds each record's diagnostics (null when it has none) unless
diagnostics=False. A batch has at most batch_rows rows.

Returns a KivolArrowReader.
Raises OSError, KivolError and ValueError as kivol_stream_file and
kivol_splits do, and ValueError for unknown names or types in types; an
error while reading ends the stream with the same text.

>>> import pathlib, tempfile
>>> path = pathlib.Path(tempfile.mkdtemp()) / "people.kivol"
>>> _ = path.write_text("!kivol 1\n!fields name(string); age(int)\nada; 36\n")
>>> reader = kivol_arrow(path, diagnostics=False)
>>> hasattr(reader, "__arrow_c_stream__")
True)doc"),
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace kivo::py
