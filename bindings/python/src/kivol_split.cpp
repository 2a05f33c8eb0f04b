// KivolSplit: a picklable descriptor of one byte range of a KIVOL file, made by `kivol_splits`
// and read back by the readers that take `split=`. A descriptor may come from a pickle that was
// changed on the way, so every value is checked again when it is used.
#include "kivol_split.hpp"

#include <structmember.h>

#include "arguments.hpp"
#include "errors.hpp"
#include "kivol_objects.hpp"

namespace kivo::py {

// splits_to_py builds its descriptors with this type and split_of checks arguments against it, so
// it must be set before either is called.
PyTypeObject* g_split_type = nullptr;

namespace {

// `split` is deleted in split_dealloc. Every descriptor made by one splits_to_py call holds a
// reference to the same `declared` tuple.
struct SplitObject {
  PyObject_HEAD KivolSplit* split;  // owned
  PyObject* declared;               // tuple of (line, text) for every field list of the file
};

// The cast is valid because SplitObject begins with PyObject_HEAD.
SplitObject* as_split(PyObject* self) {
  return reinterpret_cast<SplitObject*>(self);
}

constexpr const char* kNotValid = "the split descriptor is not valid";

// Returns false so that callers can write `return not_valid();` or `ok || not_valid()`.
bool not_valid() {
  PyErr_SetString(PyExc_ValueError, kNotValid);
  return false;
}

// bool is rejected even though it is an int subclass. A negative or oversized int makes the
// conversion raise OverflowError, which is replaced with ValueError. The error check is needed
// because ULLONG_MAX itself converts to the -1 sentinel. With `max` at UINT32_MAX, the value 2^32
// converts cleanly but then fails `*out <= max`.
bool unsigned_of(PyObject* obj, unsigned long long max, unsigned long long* out) {
  if (!PyLong_Check(obj) || PyBool_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "a split descriptor holds ints where ints are expected");
    return false;
  }
  *out = PyLong_AsUnsignedLongLong(obj);
  if (*out == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return not_valid();
  }
  return *out <= max || not_valid();
}

// Checks the shape of `declared`: a tuple of (int, str) pairs.
bool declared_shape(PyObject* declared) {
  // Only the shape is checked here, plus a cap on the count. The range of each line number is
  // checked later, in split_of.
  if (!PyTuple_Check(declared) ||
      static_cast<std::size_t>(PyTuple_GET_SIZE(declared)) > MAX_KIVOL_FIELD_LISTS) {
    return not_valid();
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(declared); ++i) {
    PyObject* item = PyTuple_GET_ITEM(declared, i);
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2 ||
        !PyLong_Check(PyTuple_GET_ITEM(item, 0)) || !PyUnicode_Check(PyTuple_GET_ITEM(item, 1))) {
      return not_valid();
    }
  }
  return true;
}

// The type is read before tp_free releases the object. Each instance of a heap type holds a
// reference to its type, and that reference is dropped last.
void split_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete as_split(self)->split;
  Py_XDECREF(as_split(self)->declared);
  type->tp_free(self);
  Py_DECREF(type);
}

// The copy is allocated before the Python object, and it is deleted again if PyObject_New fails,
// so nothing is left behind. The object takes its own reference to `declared`.
PyObject* make_split(PyTypeObject* type, KivolSplit&& split, PyObject* declared) {
  auto* held = new KivolSplit(std::move(split));
  SplitObject* self = PyObject_New(SplitObject, type);
  if (self == nullptr) {
    delete held;
    return nullptr;
  }
  self->split = held;
  self->declared = Py_NewRef(declared);
  return reinterpret_cast<PyObject*>(self);
}

// KivolSplit(path, start, end, version, line, index, field_lists, current_field_list,
// in_block_comment, size, mtime_ns, fingerprint, declared): what `__reduce__` gives back.
PyObject* split_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject *path, *start, *end, *version, *line, *index, *lists, *current, *comment, *size, *mtime,
      *print, *declared;
  // Only the 13 positional values in `__reduce__` order are accepted, and keyword arguments are
  // refused.
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
    PyErr_SetString(PyExc_TypeError, "KivolSplit() takes no keyword arguments");
    return nullptr;
  }
  if (!PyArg_UnpackTuple(args, "KivolSplit", 13, 13, &path, &start, &end, &version, &line, &index,
                         &lists, &current, &comment, &size, &mtime, &print, &declared)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    KivolSplit split;
    std::string_view text;
    unsigned long long number = 0;
    // Each value goes through unsigned_of with the largest value the target field can hold, so the
    // cast that follows cannot truncate. For example, `version` is capped at UINT32_MAX.
    const auto take = [&](PyObject* obj, unsigned long long max, auto* out) {
      if (!unsigned_of(obj, max, &number)) return false;
      *out = static_cast<std::remove_pointer_t<decltype(out)>>(number);
      return true;
    };
    // `return not_valid(), nullptr;` uses the comma operator to set ValueError and then return
    // nullptr.
    if (!PyUnicode_Check(path) || !PyBool_Check(comment)) return not_valid(), nullptr;
    if (!utf8_of(path, &text)) return nullptr;
    split.path.assign(text);
    // Checking stops at the first field that fails, leaving that field's error as the one that is
    // raised.
    if (!take(start, UINT64_MAX, &split.start) || !take(end, UINT64_MAX, &split.end) ||
        !take(version, UINT32_MAX, &split.version) || !take(line, SIZE_MAX, &split.line) ||
        !take(index, SIZE_MAX, &split.index) || !take(lists, SIZE_MAX, &split.field_lists) ||
        !take(size, UINT64_MAX, &split.size) || !take(print, UINT64_MAX, &split.fingerprint)) {
      return nullptr;
    }
    // None stands for no current field list. Any other value must be an in-range int, which is
    // stored in the optional.
    if (current != Py_None) {
      std::size_t value = 0;
      if (!take(current, SIZE_MAX, &value)) return nullptr;
      split.current_field_list = value;
    }
    split.in_block_comment = comment == Py_True;
    // mtime is signed, so it is converted with PyLong_AsLongLong instead of unsigned_of. Overflow
    // becomes ValueError, and the error check tells a real -1 apart from a failure.
    if (!PyLong_Check(mtime)) return not_valid(), nullptr;
    split.mtime_ns = PyLong_AsLongLong(mtime);
    if (split.mtime_ns == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return not_valid(), nullptr;
    }
    if (!declared_shape(declared)) return nullptr;
    return make_split(type, std::move(split), declared);
  });
}

// Pickle calls the type again with this tuple, so the argument order must match split_new exactly.
// "N" takes over the reference of `current`, while "O" adds references to the bool and to
// `declared`.
PyObject* split_reduce(PyObject* self, PyObject*) {
  const KivolSplit& s = *as_split(self)->split;
  PyObject* current =
      s.current_field_list ? PyLong_FromSize_t(*s.current_field_list) : Py_NewRef(Py_None);
  return Py_BuildValue(
      "O(s#KKIKKKNOKLKO)", Py_TYPE(self), s.path.data(), static_cast<Py_ssize_t>(s.path.size()),
      static_cast<unsigned long long>(s.start), static_cast<unsigned long long>(s.end),
      static_cast<unsigned>(s.version), static_cast<unsigned long long>(s.line),
      static_cast<unsigned long long>(s.index), static_cast<unsigned long long>(s.field_lists),
      current, s.in_block_comment ? Py_True : Py_False, static_cast<unsigned long long>(s.size),
      static_cast<long long>(s.mtime_ns), static_cast<unsigned long long>(s.fingerprint),
      as_split(self)->declared);
}

// The path is passed as a C string through %s, and start and end are shown exactly as stored.
PyObject* split_repr(PyObject* self) {
  const KivolSplit& s = *as_split(self)->split;
  return PyUnicode_FromFormat("<KivolSplit %s bytes %llu-%llu line=%zu index=%zu>", s.path.c_str(),
                              static_cast<unsigned long long>(s.start),
                              static_cast<unsigned long long>(s.end), s.line, s.index);
}

// The path is decoded with the filesystem encoding and its error handler.
PyObject* get_path(PyObject* self, void*) {
  const std::string& path = as_split(self)->split->path;
  return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}
PyObject* get_start(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_split(self)->split->start);
}
PyObject* get_end(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_split(self)->split->end);
}
PyObject* get_version(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(as_split(self)->split->version);
}
PyObject* get_line(PyObject* self, void*) {
  return PyLong_FromSize_t(as_split(self)->split->line);
}
PyObject* get_index(PyObject* self, void*) {
  return PyLong_FromSize_t(as_split(self)->split->index);
}
PyObject* get_field_lists(PyObject* self, void*) {
  // The declared lists before the start, as far as the descriptor holds them.
  PyObject* declared = as_split(self)->declared;
  // The count can be larger than the tuple when a descriptor was built by hand. Taking the minimum
  // keeps the slice inside the tuple and keeps the cast from wrapping. For example, field_lists 5
  // with three declared pairs gives the first 3.
  const std::size_t count =
      std::min<std::size_t>(as_split(self)->split->field_lists, PyTuple_GET_SIZE(declared));
  return PyTuple_GetSlice(declared, 0, static_cast<Py_ssize_t>(count));
}
PyObject* get_declared(PyObject* self, void*) {
  return Py_NewRef(as_split(self)->declared);
}

// There are no setters, so a descriptor's values can change only by building a new descriptor.
PyGetSetDef split_getset[] = {
    {"path", get_path, nullptr, "Canonical path of the file.", nullptr},
    {"start", get_start, nullptr, "Byte offset where the split starts (a line start).", nullptr},
    {"end", get_end, nullptr, "Byte offset where the next split starts, or the file size.",
     nullptr},
    {"version", get_version, nullptr, "Format version from the prologue.", nullptr},
    {"line", get_line, nullptr, "1-based number of the line at `start`.", nullptr},
    {"index", get_index, nullptr, "0-based index of the split's first record.", nullptr},
    {"field_lists", get_field_lists, nullptr,
     "The field lists declared before `start`: (line, `!fields` text) pairs.", nullptr},
    {"declared", get_declared, nullptr,
     "Every field list the split pass found in the file: (line, `!fields` text) pairs.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef split_methods[] = {
    {"__reduce__", split_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// There is no tp_init: every check and assignment happens in split_new.
PyType_Slot split_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "One byte range of a KIVOL file, made by `kivol_splits`: where a reader "
                    "starts and\nstops, and what it must know to start there. Picklable; give it "
                    "to\n`kivol_stream_file(path, split=...)` or `kivol_arrow(path, split=...)`.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(split_dealloc)},
    {Py_tp_new, reinterpret_cast<void*>(split_new)},
    {Py_tp_repr, reinterpret_cast<void*>(split_repr)},
    {Py_tp_getset, split_getset},
    {Py_tp_methods, split_methods},
    {0, nullptr},
};

// The flags omit Py_TPFLAGS_BASETYPE, so Python code cannot subclass KivolSplit.
PyType_Spec split_spec = {"kivo_native.KivolSplit", sizeof(SplitObject), 0, Py_TPFLAGS_DEFAULT,
                          split_slots};

}  // namespace

// Returns a new reference, or nullptr with the error set.
PyTypeObject* make_split_type() {
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&split_spec));
}

// Each (line, text) pair is placed into the tuple with PyTuple_SET_ITEM, which takes over its
// reference. If a step fails midway, the PyRefs drop the partly filled tuple and list. Each split
// is moved out of `plan`, and every descriptor adds its own reference to the one `declared` tuple.
PyObject* splits_to_py(SplitPlan&& plan) {
  PyRef declared(PyTuple_New(static_cast<Py_ssize_t>(plan.declared.size())));
  if (!declared) return nullptr;
  for (std::size_t i = 0; i < plan.declared.size(); ++i) {
    const DeclaredFieldList& list = plan.declared[i];
    PyObject* pair = Py_BuildValue("(ns#)", static_cast<Py_ssize_t>(list.line), list.text.data(),
                                   static_cast<Py_ssize_t>(list.text.size()));
    if (pair == nullptr) return nullptr;
    PyTuple_SET_ITEM(declared.get(), static_cast<Py_ssize_t>(i), pair);
  }
  PyRef list(PyList_New(static_cast<Py_ssize_t>(plan.splits.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < plan.splits.size(); ++i) {
    PyObject* split = make_split(g_split_type, std::move(plan.splits[i]), declared.get());
    if (split == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), split);
  }
  return list.release();
}

// `*split` is borrowed and stays valid only while `obj` is alive. `declared` is cleared and
// rebuilt, and each line number is range-checked here because declared_shape checked only its
// type: a negative or too large line gives ValueError. A text that utf8_of refuses keeps the error
// that call set.
bool split_of(PyObject* obj, const KivolSplit** split, std::vector<DeclaredFieldList>* declared) {
  if (!PyObject_TypeCheck(obj, g_split_type)) {
    PyErr_Format(PyExc_TypeError, "argument 'split': expected a KivolSplit or None, got %s",
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  const SplitObject* self = as_split(obj);
  *split = self->split;
  declared->clear();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(self->declared); ++i) {
    PyObject* item = PyTuple_GET_ITEM(self->declared, i);
    std::size_t line = PyLong_AsSize_t(PyTuple_GET_ITEM(item, 0));
    if (line == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      return not_valid();
    }
    std::string_view text;
    if (!utf8_of(PyTuple_GET_ITEM(item, 1), &text)) return false;
    declared->push_back(DeclaredFieldList{line, std::string(text)});
  }
  return true;
}

}  // namespace kivo::py
