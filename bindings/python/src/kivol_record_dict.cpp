/*
 * Builds Python dicts for records, converting each field name of a field list into an interned
 * Python string only once and keeping a None-filled template dict for each list in FieldKeyCache.
 * A record dict starts as a copy of that template, and only the fields that have a value are then
 * overwritten. Cell values are converted by a recursion that stops at a fixed depth and hands
 * anything deeper to value_to_py. PythonBlockValues parses one block text at a time into Python
 * objects held by its FragmentReader. Record slots then point at those entries by index, so they
 * must be read before the next block is parsed.
 */
#include "kivol_record_dict.hpp"

#include <new>

#include "conversion.hpp"
#include "kivol_objects.hpp"
#include "parse_to_python.hpp"
#include "py_ref.hpp"

namespace kivo::py {

namespace {

// Levels converted here; deeper values (rare in records) take the general conversion, which
// carries the nesting limit and a key cache that pays off only on large trees.
constexpr int kShallowDepth = 8;

// Declared ahead because shallow_object and shallow_array, defined first, call back into it.
PyObject* shallow_value(const Value& v, int depth);

// On any failure this returns nullptr with the error left set, and the PyRef drops the partly
// filled dict. PyDict_SetItem takes its own references, so `name` and `converted` release theirs
// at the end of each pass. A key that repeats in `object` keeps its last value.
PyObject* shallow_object(const Object& object, int depth) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, item] : object) {
    const PyRef name(short_str(key));
    if (!name) return nullptr;
    const PyRef converted(shallow_value(item, depth + 1));
    if (!converted || PyDict_SetItem(dict.get(), name.get(), converted.get()) < 0) return nullptr;
  }
  return dict.release();
}

// Every item is converted one level deeper than the array itself, so the depth check in
// shallow_value bounds lists and dicts alike.
PyObject* shallow_array(const Array& items, int depth) {
  return list_of(items, [depth](const Value& item) { return shallow_value(item, depth + 1); });
}

// PERF: a record's values are mostly scalars and small block trees.
PyObject* shallow_value(const Value& v, int depth) {
  // Scalars are converted directly at any depth. Containers are converted here only while `depth`
  // is below kShallowDepth, and Secret always goes to value_to_py. With record_dict passing depth
  // 1, nested containers at depths 1 to 7 are built here, and one at depth 8 goes to value_to_py
  // together with its whole subtree.
  switch (v.tag()) {
    case Tag::Int:
    case Tag::Float:
    case Tag::Bool:
    case Tag::Null:
    case Tag::String:
      return scalar_to_py(ScalarView::of(v));
    case Tag::Object:
      if (depth < kShallowDepth) return shallow_object(v.as_object(), depth);
      break;
    case Tag::Array:
      if (depth < kShallowDepth) return shallow_array(v.as_array(), depth);
      break;
    case Tag::Secret:
      break;
  }
  return value_to_py(v);
}

// Stores `new_value` (a new reference, or nullptr with an error set) under `key`; -1 on failure.
int set_field(const PyRef& dict, PyObject* key, PyObject* new_value) {
  const PyRef value(new_value);
  return value ? PyDict_SetItem(dict.get(), key, value.get()) : -1;
}

}  // namespace

// Appends one key per entry, in entry order, without clearing `keys` first. A read failure is
// reported as std::bad_alloc, as the class contract says.
void PythonBlockValues::parse(std::string_view block, std::vector<std::string_view>& keys) {
  if (!reader_.read(block)) throw std::bad_alloc();
  for (const TopLevelEntries::Entry& entry : reader_.entries()) keys.push_back(entry.key);
}

// For a dict or a list, this returns a default ScalarView whose tag is set to Object or Array, and
// it carries no value. The text view points into the UTF-8 buffer that CPython caches on the str,
// so it stays valid only while the entry is held.
ScalarView PythonBlockValues::scalar(std::size_t entry) const {
  PyObject* v = reader_.entries()[entry].value.get();
  // The parser makes only these kinds, and its integers fit 64 bits.
  if (PyUnicode_CheckExact(v)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(v, &size);
    if (text == nullptr) throw std::bad_alloc();
    return ScalarView::of_text(std::string_view(text, static_cast<std::size_t>(size)));
  }
  if (PyBool_Check(v)) return ScalarView::of_bool(v == Py_True);
  if (PyLong_CheckExact(v)) return ScalarView::of_int(PyLong_AsLongLong(v));
  if (PyFloat_CheckExact(v)) return ScalarView::of_float(PyFloat_AS_DOUBLE(v));
  ScalarView container;
  if (PyDict_CheckExact(v)) container.tag = Tag::Object;
  if (PyList_CheckExact(v)) container.tag = Tag::Array;
  return container;
}

// `keys_` grows to cover the index, and an entry with an empty `blank` counts as not yet built.
// For example, asking for list 3 when `keys_` has size 1 resizes it to 4, leaving entries 1 to 3
// blank. After a failure the entry stays blank, so the next call builds it again.
const FieldKeyCache::FieldNames* FieldKeyCache::names(const std::vector<FieldList>& lists,
                                                      std::size_t field_list) {
  if (keys_.size() <= field_list) keys_.resize(field_list + 1);
  FieldNames& names = keys_[field_list];
  if (!names.blank) {
    // Built aside and kept only when whole, so a failure midway leaves no partial list behind.
    FieldNames made{{}, PyRef(PyDict_New())};
    if (!made.blank) return nullptr;
    made.names.reserve(lists[field_list].fields.size());
    for (const FieldDecl& decl : lists[field_list].fields) {
      // With "strict", a name that is not valid UTF-8 fails the build instead of being replaced.
      // Interning may swap `name` for an existing equal string, and the PyRef then owns whichever
      // object remains.
      PyObject* name = PyUnicode_DecodeUTF8(decl.name.data(),
                                            static_cast<Py_ssize_t>(decl.name.size()), "strict");
      if (name == nullptr) return nullptr;
      PyUnicode_InternInPlace(&name);
      PyRef interned(name);
      if (PyDict_SetItem(made.blank.get(), interned.get(), Py_None) < 0) return nullptr;
      made.names.push_back(std::move(interned));
    }
    // Assigned only once every name is in place, so a stored entry always has one name per
    // declared field.
    names = std::move(made);
  }
  return &names;
}

// `cell.field` indexes the names of the record's own field list. Values start at depth 1, so the
// shallow conversion covers the field value and its first seven levels of nesting.
PyObject* FieldKeyCache::record_dict(const KivolDocument& document, std::size_t index) {
  const FieldNames* fields = names(document.field_lists, document.record_field_lists[index]);
  if (fields == nullptr) return nullptr;
  // Fields without a cell keep the blank's None.
  PyRef dict(PyDict_Copy(fields->blank.get()));
  if (!dict) return nullptr;
  for (const KivolCell& cell : document.cells_of(index)) {
    const PyRef& key = fields->names[cell.field];
    if (set_field(dict, key.get(), shallow_value(cell.value, 1)) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* FieldKeyCache::record_dict(const RecordSlots& record,
                                     const std::vector<FieldList>& lists) {
  const FieldNames* fields = names(lists, record.field_list);
  if (fields == nullptr) return nullptr;
  PyRef dict(PyDict_Copy(fields->blank.get()));
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const FieldSlot& slot = record.fields[i];
    // A slot with no block entry, no tree and a Null inline value would only write None again, so
    // the insert is skipped.
    if (slot.block_entry == kNoBlockEntry && !slot.block && slot.inline_value.tag == Tag::Null) {
      continue;  // the blank's None
    }
    // Sources are tried in order: block entry, then value tree, then inline scalar. A block entry
    // reads from the last block parsed, so the dict must be built before the reader parses another
    // block.
    PyObject* value = slot.block_entry != kNoBlockEntry ? blocks_.value(slot.block_entry)
                      : slot.block                      ? shallow_value(*slot.block, 1)
                                                        : scalar_to_py(slot.inline_value);
    if (set_field(dict, fields->names[i].get(), value) < 0) return nullptr;
  }
  return dict.release();
}

}  // namespace kivo::py
