// diff and diff_json: structural comparison of two documents.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "conversion.hpp"
#include "errors.hpp"
#include "kivo/diff.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"
#include "limit_report.hpp"
#include "module_functions.hpp"

namespace kivo::py {

namespace {

// A side that is not a mapping is compared as an empty one.
std::optional<Object> object_of(PyObject* obj) {
  auto value = py_to_value(obj);
  if (!value) return std::nullopt;
  if (Object* object = value->if_object()) return std::move(*object);
  return Object{};
}

bool put(PyObject* dict, PyObject* key, const PyRef& value) {
  return value && PyDict_SetItem(dict, key, value.get()) == 0;
}

bool put(PyObject* dict, const char* key, const PyRef& value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// PERF: plain data (dicts with exact str keys, lists, str, float, 64-bit int, bool and None) is
// compared by reading the objects only: no conversion, and no reference taken, since the count
// writes would dirty the cache line of every object visited. Borrowed references stay valid
// because nothing below runs Python code, allocates a Python object or raises: no __eq__,
// __hash__ or __del__ can change or free what is being read. Whatever the general comparison
// (`same_value`) might treat otherwise (subclasses, other objects, 64-bit overflow, keys that are
// not exact str, text that cannot become UTF-8, nesting at the bound) gives kGeneral, and the
// caller compares the whole value again that way; kEqual and kDiffer are what it would find.
constexpr int kDiffer = 0, kEqual = 1, kGeneral = 2;

// Whether a str's text is also valid UTF-8: no lone surrogates, which only 2- and 4-byte kinds
// can hold. Only compact str (every str made since 3.3 outside the legacy API) is read directly.
bool plain_text(PyObject* str) {
  if (!PyUnicode_IS_COMPACT(str)) return false;
  const int kind = PyUnicode_KIND(str);
  if (kind == PyUnicode_1BYTE_KIND) return true;
  const void* data = PyUnicode_DATA(str);
  for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(str); i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) return false;
  }
  return true;
}

// Equal texts of two compact str: CPython keeps each str in its narrowest kind, so equal texts
// have the same kind, length and code units.
bool same_text(PyObject* x, PyObject* y) {
  if (x == y) return true;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(x);
  const int kind = PyUnicode_KIND(x);
  if (length != PyUnicode_GET_LENGTH(y) || kind != PyUnicode_KIND(y)) return false;
  // A str caches its hash once computed (always for a dict key): different hashes, different
  // texts.
  const Py_hash_t hx = reinterpret_cast<PyASCIIObject*>(x)->hash;
  const Py_hash_t hy = reinterpret_cast<PyASCIIObject*>(y)->hash;
  if (hx != -1 && hy != -1 && hx != hy) return false;
  return std::memcmp(PyUnicode_DATA(x), PyUnicode_DATA(y),
                     static_cast<std::size_t>(length) * static_cast<std::size_t>(kind)) == 0;
}

bool exact_key(PyObject* key) {
  return PyUnicode_CheckExact(key) && PyUnicode_IS_COMPACT(key);
}

// A key and its value, both held.
struct Held {
  PyRef key, value;
};

// The value in `dict` of the exact str `key`, or nullptr. PERF: two documents mostly hold their
// keys in the same order, so the entry after the last one matched (`cursor`, a PyDict_Next
// position) is tried first, then the one after it (a key only `dict` has, which goes to
// `passed` when given); a key found there costs no hash lookup. Reads only: nothing runs Python
// code.
PyObject* aligned_value(PyObject* dict, PyObject* key, Py_ssize_t* cursor,
                        std::vector<Held>* passed = nullptr) {
  Py_ssize_t pos = *cursor;
  PyObject *other, *value, *first_key = nullptr, *first_value = nullptr;
  for (int step = 0; step < 2 && PyDict_Next(dict, &pos, &other, &value); ++step) {
    if (exact_key(other) && same_text(key, other)) {
      if (step == 1 && passed != nullptr) {
        passed->push_back({PyRef::borrow(first_key), PyRef::borrow(first_value)});
      }
      *cursor = pos;
      return value;
    }
    first_key = other;
    first_value = value;
  }
  return nullptr;
}

// Whether every key of `dict` from position `pos` on is an exact str (the general comparison
// reads a dict in place only then).
bool exact_keys_from(PyObject* dict, Py_ssize_t pos) {
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!exact_key(key)) return false;
  }
  return true;
}

int plain_same(PyObject* x, PyObject* y, int depth);

int plain_lists(PyObject* x, PyObject* y, int depth) {
  const Py_ssize_t size = PyList_GET_SIZE(x);
  if (size != PyList_GET_SIZE(y)) return kDiffer;
  for (Py_ssize_t i = 0; i < size; ++i) {
    const int same = plain_same(PyList_GET_ITEM(x, i), PyList_GET_ITEM(y, i), depth + 1);
    if (same != kEqual) return same;
  }
  return kEqual;
}

int plain_dicts(PyObject* x, PyObject* y, int depth) {
  // The general comparison finds a difference only after seeing that all keys of both dicts are
  // exact str; `rest` is where the keys of `x` not yet seen start.
  const auto differ = [&](Py_ssize_t rest) {
    return exact_keys_from(x, rest) && exact_keys_from(y, 0) ? kDiffer : kGeneral;
  };
  if (PyDict_GET_SIZE(x) != PyDict_GET_SIZE(y)) return differ(0);
  Py_ssize_t pos = 0, cursor = 0;
  bool y_keys_exact = false;
  PyObject *key, *item;
  while (PyDict_Next(x, &pos, &key, &item)) {
    if (!exact_key(key) || !plain_text(key)) return kGeneral;
    PyObject* other = aligned_value(y, key, &cursor);
    if (other == nullptr) {
      // A lookup compares exact str keys without running Python code, and cannot fail.
      if (!y_keys_exact && !exact_keys_from(y, 0)) return kGeneral;
      y_keys_exact = true;
      other = PyDict_GetItemWithError(y, key);
      if (other == nullptr) return differ(pos);
    }
    const int same = plain_same(item, other, depth + 1);
    if (same == kDiffer) return differ(pos);
    if (same != kEqual) return same;
  }
  return kEqual;
}

int plain_same(PyObject* x, PyObject* y, int depth) {
  const PyTypeObject* type = Py_TYPE(x);
  // Each kind the value tree names has one type here: two such objects of different types
  // differ.
  if (type != Py_TYPE(y)) return plain_tag(x) && plain_tag(y) ? kDiffer : kGeneral;
  if (type == &PyUnicode_Type) {
    if (!plain_text(x) || !plain_text(y)) return kGeneral;
    return same_text(x, y) ? kEqual : kDiffer;
  }
  if (type == &PyLong_Type) {
    if (x == y) return kEqual;  // converts to one value, whatever its size
    int overflow_x = 0, overflow_y = 0;
    const long long a = PyLong_AsLongLongAndOverflow(x, &overflow_x);
    const long long b = PyLong_AsLongLongAndOverflow(y, &overflow_y);
    if (overflow_x != 0 || overflow_y != 0) return kGeneral;
    return a == b ? kEqual : kDiffer;
  }
  if (type == &PyFloat_Type) return PyFloat_AS_DOUBLE(x) == PyFloat_AS_DOUBLE(y) ? kEqual : kDiffer;
  if (type == &PyBool_Type) return x == y ? kEqual : kDiffer;
  if (x == Py_None) return kEqual;
  if (type == &PyList_Type || type == &PyDict_Type) {
    if (depth >= MAX_PY_TO_VALUE_DEPTH) return kGeneral;  // raises there
    return type == &PyList_Type ? plain_lists(x, y, depth) : plain_dicts(x, y, depth);
  }
  return kGeneral;
}

// A new object for plain data (see plain_same), equal to what its value converts back to; nullptr
// with `*other` set when `obj` holds anything else, or with the Python error set. Runs no Python
// code while the collector is paused, as during a diff, so `obj` cannot change meanwhile. PERF:
// no value tree in between.
PyObject* plain_copy(PyObject* obj, int depth, bool* other) {
  const PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type && plain_text(obj)) {
    return PyUnicode_FromKindAndData(PyUnicode_KIND(obj), PyUnicode_DATA(obj),
                                     PyUnicode_GET_LENGTH(obj));
  }
  if (type == &PyLong_Type) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) return PyLong_FromLongLong(number);
  } else if (type == &PyFloat_Type) {
    return PyFloat_FromDouble(PyFloat_AS_DOUBLE(obj));
  } else if (type == &PyBool_Type || obj == Py_None) {
    return Py_NewRef(obj);
  } else if (type == &PyList_Type && depth < MAX_PY_TO_VALUE_DEPTH) {
    const Py_ssize_t size = PyList_GET_SIZE(obj);
    PyRef list(PyList_New(size));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = plain_copy(PyList_GET_ITEM(obj, i), depth + 1, other);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), i, item);
    }
    return list.release();
  } else if (type == &PyDict_Type && depth < MAX_PY_TO_VALUE_DEPTH) {
    PyRef dict(new_presized_dict(static_cast<std::size_t>(PyDict_GET_SIZE(obj))));
    if (!dict) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *item;
    while (PyDict_Next(obj, &pos, &key, &item)) {
      if (!exact_key(key) || !plain_text(key)) break;
      const PyRef key_copy(plain_copy(key, depth + 1, other));
      if (!key_copy) return nullptr;
      const PyRef value(plain_copy(item, depth + 1, other));
      if (!value || PyDict_SetItem(dict.get(), key_copy.get(), value.get()) < 0) return nullptr;
    }
    if (PyDict_GET_SIZE(dict.get()) == PyDict_GET_SIZE(obj)) return dict.release();
  }
  *other = true;
  return nullptr;
}

// A new object equal to what `obj`'s value converts back to (lists for list subclasses, text for
// other objects...), as the diff reports values; nullptr with the Python error set.
PyObject* reported(PyObject* obj) {
  bool other = false;
  if (PyObject* copy = plain_copy(obj, 1, &other)) return copy;
  if (!other) return nullptr;
  const auto value = py_to_value(obj, 1);
  return value ? value_to_py(*value) : nullptr;
}

constexpr int kMissing = 3;  // the key is not in the second document

// A key of the first document whose report needs more than its key, classified before anything
// is reported.
struct Entry {
  PyRef key;
  int same;        // kEqual, kDiffer, kGeneral or kMissing
  PyRef from, to;  // `to` unless kMissing
};

using Unchanged = std::vector<std::pair<std::string_view, PyRef>>;  // key texts and keys

struct Classified {
  Unchanged unchanged;         // the ASCII keys with equal values, in the first document's order
  bool ascending = true;       // `unchanged` is sorted
  std::vector<Entry> entries;  // the other keys of the first document, in its order
  std::vector<Held> added;     // the keys only the second one has, in its order
};

// Compares two dicts key by key without running Python code (see plain_same), holding what the
// report needs; false when a key of either is not an exact str, which the general conversion
// handles instead (nothing has happened yet that it would repeat). A value found equal here is
// equal; the report still converts the ones that differ and compares the kGeneral ones.
bool classify(PyObject* a, PyObject* b, Classified& out) {
  out.unchanged.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(a)));
  std::vector<Held> passed;  // entries of b the cursor went past
  Py_ssize_t pos = 0, cursor = 0;
  PyObject *key, *item;
  while (PyDict_Next(a, &pos, &key, &item)) {
    if (!exact_key(key)) return false;
    PyObject* to = aligned_value(b, key, &cursor, &passed);
    const int same = to != nullptr ? plain_same(item, to, 1) : kMissing;
    // A key that is not ASCII waits for the report: its UTF-8 form may be an error.
    if (same == kEqual && PyUnicode_IS_COMPACT_ASCII(key)) {
      const std::string_view text(static_cast<const char*>(PyUnicode_DATA(key)),
                                  static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)));
      out.ascending =
          out.ascending && (out.unchanged.empty() || out.unchanged.back().first <= text);
      out.unchanged.emplace_back(text, PyRef::borrow(key));
    } else {
      out.entries.push_back({PyRef::borrow(key), same, PyRef::borrow(item), PyRef::borrow(to)});
    }
  }
  while (PyDict_Next(b, &cursor, &key, &item)) {
    passed.push_back({PyRef::borrow(key), PyRef::borrow(item)});
  }
  for (const Held& held : passed) {
    if (!exact_key(held.key.get())) return false;
  }
  // All keys of both are exact str now: lookups compare texts, run no Python code and cannot
  // fail. The keys of b not matched in order are either matched out of order or added.
  for (Entry& entry : out.entries) {
    if (entry.same != kMissing) continue;
    PyObject* to = PyDict_GetItemWithError(b, entry.key.get());
    if (to == nullptr) continue;
    entry.same = plain_same(entry.from.get(), to, 1);
    entry.to = PyRef::borrow(to);
  }
  for (Held& held : passed) {
    if (PyDict_GetItemWithError(a, held.key.get()) == nullptr) out.added.push_back(std::move(held));
  }
  return true;
}

// The diff of two classified dicts. Python code run here (converting reported values, comparing
// kGeneral ones) may change the documents: every object used is held, and a changed size is an
// error as in dict iteration.
PyObject* report(PyObject* a, PyObject* b, Classified& classified) {
  const PyRef added(PyDict_New()), removed(PyDict_New()), changed(PyDict_New());
  if (!added || !removed || !changed) return nullptr;
  const Py_ssize_t size_a = PyDict_GET_SIZE(a), size_b = PyDict_GET_SIZE(b);
  const auto mutated = [&] {
    if (PyDict_GET_SIZE(a) == size_a && PyDict_GET_SIZE(b) == size_b) return false;
    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
    return true;
  };
  Unchanged& unchanged = classified.unchanged;
  for (Entry& entry : classified.entries) {
    PyObject* key = entry.key.get();
    std::string_view text;
    if (!utf8_of(key, &text)) return nullptr;
    if (entry.same == kGeneral) {
      const auto same = same_value(entry.from.get(), entry.to.get(), 1);
      if (!same) return nullptr;
      entry.same = *same ? kEqual : kDiffer;
    }
    if (entry.same == kEqual) {
      unchanged.emplace_back(text, std::move(entry.key));
      classified.ascending = false;
    } else if (entry.same == kMissing) {
      if (!put(removed.get(), key, PyRef(reported(entry.from.get())))) return nullptr;
    } else {
      const PyRef change(PyDict_New());
      if (!change || !put(change.get(), "from", PyRef(reported(entry.from.get()))) ||
          !put(change.get(), "to", PyRef(reported(entry.to.get()))) ||
          PyDict_SetItem(changed.get(), key, change.get()) < 0) {
        return nullptr;
      }
    }
    if (mutated()) return nullptr;
  }
  for (const Held& held : classified.added) {
    std::string_view text;
    if (!utf8_of(held.key.get(), &text) ||
        !put(added.get(), held.key.get(), PyRef(reported(held.value.get()))) || mutated()) {
      return nullptr;
    }
  }
  if (!classified.ascending) {
    std::sort(unchanged.begin(), unchanged.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
  }
  const PyRef keys(PyList_New(static_cast<Py_ssize_t>(unchanged.size())));
  if (!keys) return nullptr;
  for (std::size_t i = 0; i < unchanged.size(); ++i) {
    PyList_SET_ITEM(keys.get(), static_cast<Py_ssize_t>(i), unchanged[i].second.release());
  }
  PyRef out(PyDict_New());
  if (!out || !put(out.get(), "added", added) || !put(out.get(), "removed", removed) ||
      !put(out.get(), "changed", changed) || !put(out.get(), "unchanged", keys)) {
    return nullptr;
  }
  return out.release();
}

PyObject* diff(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"a", "b"};
  PyObject* bound[2];
  if (!bind_arguments({"diff", kParams, 2}, args, nargs, kwnames, bound)) return nullptr;
  return guarded([&]() -> PyObject* {
    if (PyDict_CheckExact(bound[0]) && PyDict_CheckExact(bound[1])) {
      // PERF: two dicts with exact str keys are compared in place, without converting them:
      // only the values that differ are converted for the result.
      const CollectionPause pause;
      Classified classified;
      if (classify(bound[0], bound[1], classified)) return report(bound[0], bound[1], classified);
    }
    const auto a = object_of(bound[0]);
    if (!a) return nullptr;
    const auto b = object_of(bound[1]);
    if (!b) return nullptr;
    return value_to_py(diff_to_value(kivo::diff(*a, *b)));
  });
}

PyObject* diff_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"text_a", "text_b"};
  PyObject* bound[2];
  std::string_view a, b;
  if (!bind_arguments({"diff_json", kParams, 2}, args, nargs, kwnames, bound) ||
      !text_arg(bound[0], "text_a", &a) || !text_arg(bound[1], "text_b", &b)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    ParseResult parsed_a = parse_with(a, true), parsed_b = parse_with(b, true);
    if (parsed_a.refused) return raise_value_error(*parsed_a.refused);
    if (parsed_b.refused) return raise_value_error(*parsed_b.refused);
    std::vector<LimitHit> limits = std::move(parsed_a.limits);
    limits.insert(limits.end(), parsed_b.limits.begin(), parsed_b.limits.end());
    if (!warn_limits(limits)) return nullptr;
    const auto root = [](ParseResult& r) {
      Object* object = r.root.if_object();
      return object != nullptr ? std::move(*object) : Object{};
    };
    return to_py_str(to_json(diff_to_value(kivo::diff(root(parsed_a), root(parsed_b)))));
  });
}

}  // namespace

const PyMethodDef kDiffMethod = fast_method("diff", diff, R"doc(diff(a, b)
--

Compare two dicts (such as two parse results) key by key, at the top level.
A value that is not a dict counts as an empty dict.

Returns {"added": {key: value in b}, "removed": {key: value in a},
"changed": {key: {"from": value in a, "to": value in b}}, "unchanged":
[keys]}.
Raises TypeError when a dict key (at any depth) is not a str.

>>> diff({"a": 1, "b": 2}, {"a": 1, "b": 3, "c": 4}) == {
...     "added": {"c": 4}, "removed": {}, "changed": {"b": {"from": 2, "to": 3}},
...     "unchanged": ["a"]}
True)doc");

const PyMethodDef kDiffJsonMethod =
    fast_method("diff_json", diff_json, R"doc(diff_json(text_a, text_b)
--

Like diff, for two KIVO texts (parsed, not resolved); the result is
canonical JSON text.

Returns a str.
Raises TypeError when an argument is not a str.

>>> diff_json("a 1\n", "a 2\n")
'{"added":{},"changed":{"a":{"from":1,"to":2}},"removed":{},"unchanged":[]}')doc");

}  // namespace kivo::py
