#include "conversion.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "arguments.hpp"
#include "errors.hpp"
#include "kivo/detail/short_bytes.hpp"
#include "kivo/diff.hpp"
#include "kivo/options.hpp"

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

// 1 when both sides convert to equal values, 0 when not, -1 with the Python error set.
int same_converted(PyObject* x, PyObject* y, int depth) {
  Value vx, vy;
  if (!convert(x, depth, vx) || !convert(y, depth, vy)) return -1;
  return deep_equal(vx, vy) ? 1 : 0;
}

int same_at(PyObject* x, PyObject* y, int depth);

int same_lists(PyObject* x, PyObject* y, int depth) {
  if (PyList_GET_SIZE(x) != PyList_GET_SIZE(y)) return 0;
  // Sizes are read again each round: a converted element may run Python code that changes a list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(x) && i < PyList_GET_SIZE(y); ++i) {
    const PyRef a = PyRef::borrow(PyList_GET_ITEM(x, i));
    const PyRef b = PyRef::borrow(PyList_GET_ITEM(y, i));
    const int same = same_at(a.get(), b.get(), depth + 1);
    if (same != 1) return same;
  }
  return PyList_GET_SIZE(x) == PyList_GET_SIZE(y) ? 1 : 0;
}

int same_dicts(PyObject* x, PyObject* y, int depth) {
  if (!str_keyed_dict(x) || !str_keyed_dict(y)) return same_converted(x, y, depth);
  const Py_ssize_t size = PyDict_GET_SIZE(x);
  if (size != PyDict_GET_SIZE(y)) return 0;
  Py_ssize_t pos = 0;
  PyObject *key, *item;
  while (PyDict_Next(x, &pos, &key, &item)) {
    std::string_view text;
    if (!utf8_of(key, &text)) return -1;
    const PyRef a = PyRef::borrow(item);
    // Exact str keys on both sides: the lookup compares texts and runs no Python code.
    const PyRef b = PyRef::borrow(PyDict_GetItemWithError(y, key));
    if (!b) return PyErr_Occurred() ? -1 : 0;
    const int same = same_at(a.get(), b.get(), depth + 1);
    if (same != 1) return same;
    if (PyDict_GET_SIZE(x) != size || PyDict_GET_SIZE(y) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return -1;
    }
  }
  return 1;
}

int same_at(PyObject* x, PyObject* y, int depth) {
  const auto kind = plain_tag(x), other = plain_tag(y);
  if (!kind || !other) return same_converted(x, y, depth);
  if (*kind != *other) return 0;
  switch (*kind) {
    case Tag::String: {
      // PERF: ASCII text is its own UTF-8.
      if (PyUnicode_IS_COMPACT_ASCII(x) && PyUnicode_IS_COMPACT_ASCII(y)) {
        const Py_ssize_t size = PyUnicode_GET_LENGTH(x);
        return size == PyUnicode_GET_LENGTH(y) && std::memcmp(PyUnicode_DATA(x), PyUnicode_DATA(y),
                                                              static_cast<std::size_t>(size)) == 0
                   ? 1
                   : 0;
      }
      std::string_view a, b;
      if (!utf8_of(x, &a) || !utf8_of(y, &b)) return -1;
      return a == b ? 1 : 0;
    }
    case Tag::Float:
      return PyFloat_AS_DOUBLE(x) == PyFloat_AS_DOUBLE(y) ? 1 : 0;
    case Tag::Int:
      return PyLong_AsLongLong(x) == PyLong_AsLongLong(y) ? 1 : 0;
    case Tag::Bool:
      return x == y ? 1 : 0;
    case Tag::Null:
      return 1;
    case Tag::Array:
    case Tag::Object:
      if (depth >= MAX_PY_TO_VALUE_DEPTH) {
        raise_too_deep();
        return -1;
      }
      return *kind == Tag::Array ? same_lists(x, y, depth) : same_dicts(x, y, depth);
    default:
      return same_converted(x, y, depth);
  }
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
      return list_of(value.as_array(), depth);
    case Tag::Object:
      return dict_of(value.as_object(), depth);
    case Tag::Secret:
      return to_py_str(kSecretRedaction);
  }
  Py_RETURN_NONE;
}

PyObject* new_presized_dict(std::size_t entries) {
#if PY_VERSION_HEX < 0x030D0000
  if (entries > 64) return _PyDict_NewPresized(static_cast<Py_ssize_t>(entries));
#endif
  (void)entries;
  return PyDict_New();
}

PyObject* ToPython::take(Value& value, int depth) {
  PyObject* converted;
  if (Object* object = value.if_object()) {
    converted = dict_of(*object, depth);
  } else if (Array* items = value.if_array()) {
    converted = list_of(*items, depth);
  } else {
    return this->value(value, depth);
  }
  // The members are freed already (or, after a failure, partly): only this level is left.
  value = Value();
  return converted;
}

template <class ObjectType>
PyObject* ToPython::dict_of(ObjectType& object, int depth) {
  if (depth >= MAX_VALUE_TO_PY_DEPTH) {
    raise_too_deep();
    return nullptr;
  }
  PyRef dict(new_presized_dict(object.size()));
  if (!dict) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const PyRef key(key_str(it->first));
    if (!key) return nullptr;
    const PyRef converted(member(it.value(), depth + 1));
    if (!converted || PyDict_SetItem(dict.get(), key.get(), converted.get()) < 0) return nullptr;
  }
  return dict.release();
}

template <class ArrayType>
PyObject* ToPython::list_of(ArrayType& array, int depth) {
  if (depth >= MAX_VALUE_TO_PY_DEPTH) {
    raise_too_deep();
    return nullptr;
  }
  PyRef list(PyList_New(static_cast<Py_ssize_t>(array.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < array.size(); ++i) {
    PyObject* item = member(array[i], depth + 1);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* ToPython::key_str(std::string_view key) {
  if (key.size() > kMaxCachedKeyBytes) return to_py_str(key);
  if (!slots_) slots_ = std::make_unique<Slot[]>(slot_count_);
  const std::size_t hash = KeyHash{}(key);
  // Two slots per hash, the key met last first: two keys that share them (records of two fields)
  // do not push each other out.
  Slot* pair = &slots_[hash & (slot_count_ - 2)];
  // Compared with the cached str's own text, so the key texts need not outlive the converter.
  // Keys that are not ASCII (rare) are made anew.
  const auto holds = [&](const Slot& slot) {
    return slot.hash == hash && slot.str && PyUnicode_IS_ASCII(slot.str.get()) &&
           static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot.str.get())) == key.size() &&
           same_bytes(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(slot.str.get())),
                      key.data(), key.size());
  };
  if (holds(pair[0])) return Py_NewRef(pair[0].str.get());
  if (holds(pair[1])) return Py_NewRef(pair[1].str.get());
  PyRef str(short_str(key));
  if (!str) return nullptr;
  // PERF: a key met once (the names of a large map's entries) usually lands on slots whose strings
  // were made long ago and are no longer in the processor's cache. The hash tells them apart
  // without reading those strings, and releasing one waits, so that many are released together
  // without waiting for each in turn.
  if (pair[1].str) {
    if (evicted_.size() == kMaxEvicted) evicted_.clear();
    evicted_.push_back(std::move(pair[1].str));
  }
  pair[1] = std::move(pair[0]);
  pair[0].str = PyRef::borrow(str.get());
  pair[0].hash = hash;
  return str.release();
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

bool str_keyed_dict(PyObject* obj) {
  if (!PyDict_CheckExact(obj)) return false;
  Py_ssize_t pos = 0;
  PyObject *key, *item;
  while (PyDict_Next(obj, &pos, &key, &item)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

std::optional<Value> py_to_value(PyObject* obj, int depth) {
  Value out;
  if (!convert(obj, depth, out)) return std::nullopt;
  return out;
}

std::optional<bool> same_value(PyObject* a, PyObject* b, int depth) {
  const int same = same_at(a, b, depth);
  if (same < 0) return std::nullopt;
  return same == 1;
}

PyObject* value_to_py(const Value& value) {
  const CollectionPause pause;
  return ToPython().value(value, 0);
}

PyObject* value_to_py(Value&& value) {
  const CollectionPause pause;
  return ToPython().take(value, 0);
}

PyObject* value_to_py(Value&& value, std::size_t expected_keys) {
  const CollectionPause pause;
  return ToPython(expected_keys).take(value, 0);
}

}  // namespace kivo::py
