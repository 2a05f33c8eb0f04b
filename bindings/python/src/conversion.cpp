#include "conversion.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include "arguments.hpp"
#include "engine/options.hpp"
#include "errors.hpp"

namespace kivo::py {

namespace {

// Values reach Python from the parser (128 levels), the JSON reader (127), py_to_value (1000),
// resolution (each of up to 16 nested includes hangs a parsed tree below a key of the document
// that includes it) and the diff, which wraps those in two more levels. Deeper means a broken
// producer; the bound keeps that from exhausting the native stack.
constexpr int MAX_VALUE_TO_PY_DEPTH =
    static_cast<int>((DEFAULT_MAX_INCLUDE_DEPTH + 1) * MAX_NESTING_DEPTH) + 100;
static_assert(MAX_VALUE_TO_PY_DEPTH > MAX_PY_TO_VALUE_DEPTH + 2);

void raise_too_deep() {
  PyErr_SetString(PyExc_RecursionError,
                  "maximum recursion depth exceeded while converting to a KIVO value");
}

// A protocol method (__index__, __float__) that raises only means "not this kind": the next test
// is tried. Interrupts and other non-Exception errors still propagate.
bool clear_ordinary_error() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  return true;
}

bool convert(PyObject* obj, int depth, Value& out);

// nullopt when the int does not fit in 64 bits.
std::optional<std::int64_t> int64_of(PyObject* integer) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (overflow != 0) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

bool convert_string(PyObject* obj, Value& out) {
  std::string_view text;
  if (!utf8_of(obj, &text)) return false;
  out = Value(std::string(text));
  return true;
}

bool convert_list(PyObject* list, int depth, Value& out) {
  if (depth >= MAX_PY_TO_VALUE_DEPTH) {
    raise_too_deep();
    return false;
  }
  Array array;
  array.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
  // The size is read again each round: Python code run by an element may change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
    Value value;
    if (!convert(item.get(), depth + 1, value)) return false;
    array.push_back(std::move(value));
  }
  out = Value(std::move(array));
  return true;
}

bool convert_dict(PyObject* dict, int depth, Value& out) {
  if (depth >= MAX_PY_TO_VALUE_DEPTH) {
    raise_too_deep();
    return false;
  }
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  Object object;
  object.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0, seen = 0;
  PyObject *key, *item;
  // Python code run while converting a value may change the dict. PyDict_Next stays memory-safe
  // under mutation; the checks below report it the way dict iteration does: a changed size after
  // any entry, or more or fewer entries visited than the dict held.
  while (PyDict_Next(dict, &pos, &key, &item)) {
    if (++seen > size) break;
    if (!PyUnicode_Check(key)) {
      raise_cannot_convert(key, "PyString");
      return false;
    }
    const PyRef key_ref = PyRef::borrow(key);
    const PyRef item_ref = PyRef::borrow(item);
    std::string_view key_text;
    Value value;
    if (!utf8_of(key, &key_text) || !convert(item, depth + 1, value)) return false;
    object.insert_or_assign(std::string(key_text), std::move(value));
    if (PyDict_GET_SIZE(dict) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
  }
  if (seen != size) {
    PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
    return false;
  }
  out = Value(std::move(object));
  return true;
}

bool convert(PyObject* obj, int depth, Value& out) {
  // Exact built-in types first: none of them passes an earlier test of the general order below,
  // so this only skips work.
  if (PyUnicode_CheckExact(obj)) return convert_string(obj, out);
  if (PyDict_CheckExact(obj)) return convert_dict(obj, depth, out);
  if (PyList_CheckExact(obj)) return convert_list(obj, depth, out);
  if (PyFloat_CheckExact(obj)) {
    out = Value(PyFloat_AS_DOUBLE(obj));
    return true;
  }

  // The general order: None, bool (before int, so True never becomes 1), 64-bit integer,
  // real number, str, list, dict, then the object's str() text.
  if (obj == Py_None) {
    out = Value();
    return true;
  }
  if (PyBool_Check(obj)) {
    out = Value(obj == Py_True);
    return true;
  }
  if (PyLong_Check(obj)) {
    if (const auto number = int64_of(obj)) {
      out = Value(*number);
      return true;
    }
  } else if (PyIndex_Check(obj)) {
    const PyRef index(PyNumber_Index(obj));
    if (!index) {
      if (!clear_ordinary_error()) return false;
    } else {
      const auto number = int64_of(index.get());
      if (number) {
        out = Value(*number);
        return true;
      }
    }
  }
  const PyNumberMethods* number_methods = Py_TYPE(obj)->tp_as_number;
  if (PyFloat_Check(obj) ||
      (number_methods && (number_methods->nb_float || number_methods->nb_index))) {
    const double number = PyFloat_AsDouble(obj);
    if (number != -1.0 || !PyErr_Occurred()) {
      out = Value(number);
      return true;
    }
    if (!clear_ordinary_error()) return false;
  }
  if (PyUnicode_Check(obj)) return convert_string(obj, out);
  if (PyList_Check(obj)) return convert_list(obj, depth, out);
  if (PyDict_Check(obj)) return convert_dict(obj, depth, out);
  const PyRef text(PyObject_Str(obj));
  return text && convert_string(text.get(), out);
}

}  // namespace

PyObject* ToPython::value(const Value& value, int depth) {
  switch (value.tag()) {
    case Tag::String:
      return short_str(value.as_string());
    case Tag::Int:
      return PyLong_FromLongLong(value.as_int());
    case Tag::Float:
      return PyFloat_FromDouble(value.as_float());
    case Tag::Bool:
      return PyBool_FromLong(value.as_bool());
    case Tag::Null:
      Py_RETURN_NONE;
    case Tag::Array:
      return array(value.as_array(), depth);
    case Tag::Object:
      return object(value.as_object(), depth);
    case Tag::Secret:
      return to_py_str(kSecretRedaction);
  }
  Py_RETURN_NONE;
}

PyObject* ToPython::object(const Object& object, int depth) {
  if (depth >= MAX_VALUE_TO_PY_DEPTH) {
    raise_too_deep();
    return nullptr;
  }
  PyRef dict(new_presized_dict(object.size()));
  if (!dict) return nullptr;
  for (const auto& [key_text, item] : object) {
    const PyRef key(key_str(key_text));
    if (!key) return nullptr;
    const PyRef converted(value(item, depth + 1));
    if (!converted || PyDict_SetItem(dict.get(), key.get(), converted.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* new_presized_dict(std::size_t entries) {
#if PY_VERSION_HEX < 0x030D0000
  if (entries > 5) return _PyDict_NewPresized(static_cast<Py_ssize_t>(entries));
#endif
  (void)entries;
  return PyDict_New();
}

PyObject* ToPython::array(const Array& array, int depth) {
  if (depth >= MAX_VALUE_TO_PY_DEPTH) {
    raise_too_deep();
    return nullptr;
  }
  PyRef list(PyList_New(static_cast<Py_ssize_t>(array.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < array.size(); ++i) {
    PyObject* item = value(array[i], depth + 1);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* ToPython::key_str(std::string_view key) {
  if (key.size() > kMaxCachedKeyBytes) return to_py_str(key);
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
  Slot& slot = slots_[KeyHash{}(key) & (kSlots - 1)];
  if (!slot.str || slot.key != key) {
    PyRef str(short_str(key));
    if (!str) return nullptr;
    slot.str = std::move(str);
    slot.key = key;
  }
  return Py_NewRef(slot.str.get());
}

PyObject* short_str(std::string_view text) {
  unsigned char high = 0;
  for (const char c : text) high |= static_cast<unsigned char>(c);
  if (high >= 0x80 || text.size() < 2) return to_py_str(text);
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (str != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
  return str;
}

PyObject* scalar_to_py(const ScalarView& value) {
  switch (value.tag) {
    case Tag::String:
      return short_str(value.text);
    case Tag::Int:
      return PyLong_FromLongLong(value.integer);
    case Tag::Float:
      return PyFloat_FromDouble(value.number);
    case Tag::Bool:
      return PyBool_FromLong(value.boolean);
    default:
      Py_RETURN_NONE;
  }
}

std::optional<Value> py_to_value(PyObject* obj) {
  Value out;
  if (!convert(obj, 0, out)) return std::nullopt;
  return out;
}

PyObject* value_to_py(const Value& value) {
  const CollectionPause pause;
  return ToPython().value(value, 0);
}

PyObject* object_to_py(const Object& object) {
  const CollectionPause pause;
  return ToPython().object(object, 0);
}

}  // namespace kivo::py
