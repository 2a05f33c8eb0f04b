#include "kivol_record_dict.hpp"

#include "conversion.hpp"
#include "kivol_objects.hpp"

namespace kivo::py {

namespace {

// Levels converted here; deeper values (rare in records) take the general conversion, which
// carries the nesting limit and a key cache that pays off only on large trees.
constexpr int kShallowDepth = 8;

PyObject* shallow_value(const Value& v, int depth);

PyObject* shallow_object(const Object& object, int depth) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const auto& [key, item] : object) {
    PyObject* name =
        PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "strict");
    PyObject* converted = name ? shallow_value(item, depth + 1) : nullptr;
    const int status = converted ? PyDict_SetItem(dict, name, converted) : -1;
    Py_XDECREF(name);
    Py_XDECREF(converted);
    if (status < 0) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

PyObject* shallow_array(const Array& items, int depth) {
  return list_of(items, [depth](const Value& item) { return shallow_value(item, depth + 1); });
}

// PERF: a record's values are mostly scalars and small block trees.
PyObject* shallow_value(const Value& v, int depth) {
  switch (v.tag()) {
    case Tag::Int:
      return PyLong_FromLongLong(v.as_int());
    case Tag::Float:
      return PyFloat_FromDouble(v.as_float());
    case Tag::Bool:
      return PyBool_FromLong(v.as_bool());
    case Tag::Null:
      Py_RETURN_NONE;
    case Tag::String: {
      const std::string& s = v.as_string();
      return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
    }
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

}  // namespace

FieldKeyCache::~FieldKeyCache() {
  for (auto& names : keys_) {
    for (PyObject* name : names) Py_DECREF(name);
  }
}

PyObject* FieldKeyCache::record_dict(const Value& record, const std::vector<FieldList>& lists,
                                     std::size_t field_list) {
  const Object* object = record.if_object();
  // A reader's record holds exactly its declared fields, in declaration order.
  if (!object || field_list >= lists.size() || object->size() != lists[field_list].fields.size()) {
    return value_to_py(record);
  }
  if (keys_.size() <= field_list) keys_.resize(field_list + 1);
  std::vector<PyObject*>& names = keys_[field_list];
  if (names.empty()) {
    names.reserve(object->size());
    for (const FieldDecl& decl : lists[field_list].fields) {
      PyObject* name = PyUnicode_DecodeUTF8(decl.name.data(),
                                            static_cast<Py_ssize_t>(decl.name.size()), "strict");
      if (name == nullptr) {
        for (PyObject* made : names) Py_DECREF(made);
        names.clear();
        return nullptr;
      }
      PyUnicode_InternInPlace(&name);
      names.push_back(name);
    }
  }
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  std::size_t i = 0;
  for (const auto& [key, value] : *object) {
    PyObject* converted = shallow_value(value, 1);
    const int status = converted ? PyDict_SetItem(dict, names[i], converted) : -1;
    Py_XDECREF(converted);
    if (status < 0) {
      Py_DECREF(dict);
      return nullptr;
    }
    ++i;
  }
  return dict;
}

}  // namespace kivo::py
