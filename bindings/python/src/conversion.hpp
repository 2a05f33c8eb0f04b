// Conversions between Python objects and the value tree.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kivo/parser.hpp"
#include "kivo/value.hpp"
#include "py_ref.hpp"

namespace kivo::py {

// Nesting accepted from Python; deeper structures (including self-containing ones) raise
// RecursionError. Far beyond any document the writers keep (128 levels), well within the stack.
inline constexpr int MAX_PY_TO_VALUE_DEPTH = 1000;

// nullopt with the Python error set: a non-str dict key (TypeError), a dict changed while it
// was read (RuntimeError), nesting beyond MAX_PY_TO_VALUE_DEPTH (RecursionError), or an error
// raised by the object's own __str__.
// `depth` is the nesting level at which `obj` sits (0 for a whole argument).
std::optional<Value> py_to_value(PyObject* obj, int depth = 0);

// The kind of value a plain object converts to, read without running Python code: str, dict,
// list and float (not subclasses), None, bool and a 64-bit int (not a subclass); nullopt for
// anything else, which only the general conversion reads. PERF: inline, as the writers ask it
// of every value.
inline std::optional<Tag> plain_tag(PyObject* obj) {
  if (PyUnicode_CheckExact(obj)) return Tag::String;
  if (PyDict_CheckExact(obj)) return Tag::Object;
  if (PyList_CheckExact(obj)) return Tag::Array;
  if (PyFloat_CheckExact(obj)) return Tag::Float;
  if (obj == Py_None) return Tag::Null;
  if (PyBool_Check(obj)) return Tag::Bool;
  if (PyLong_CheckExact(obj)) {
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) return Tag::Int;
  }
  return std::nullopt;
}

// Whether `obj` is a dict (not a subclass) whose keys are all str (not subclasses): lookups in it
// run no Python code, and each key converts to its own text.
bool str_keyed_dict(PyObject* obj);

// Whether py_to_value(a) and py_to_value(b) would give equal values, found without building them
// where both hold only dicts with str keys, lists, str, float, 64-bit int, bool and None (other
// objects are converted and compared). nullopt with the Python error set for what py_to_value
// would raise on the parts compared. Stops at the first difference.
std::optional<bool> same_value(PyObject* a, PyObject* b, int depth = 0);

// str of UTF-8 text the core produced, mostly short: ASCII is copied as it is, anything else is
// decoded (bytes split by a limit's cut become U+FFFD). New reference or nullptr with an error.
PyObject* short_str(std::string_view text);

// The Python object of a scalar read from text. New reference or nullptr with an error.
PyObject* scalar_to_py(const ScalarView& value);

// New reference, or nullptr with the Python error set (only when the interpreter runs out of
// memory). Secrets come out as "[SECRET]".
PyObject* value_to_py(const Value& value);
// The same, for a tree that is not needed afterwards: each array and object is freed right after
// its contents are converted, instead of in a second walk over the whole tree (PERF: that walk
// reads a large tree from memory again). `value` is left Null (or partly freed on failure).
PyObject* value_to_py(Value&& value);
// The same, with a key cache sized for about `expected_keys` keys (see ToPython): a small tree
// does not pay for setting up and releasing the whole cache.
PyObject* value_to_py(Value&& value, std::size_t expected_keys);

// A new dict for `entries` entries. PERF: a large dict sized up front is filled without resizing
// again and again. A small one is not: a presized dict keeps a hash beside every key (half as much
// memory again per entry), which growth costs less than for a few members. The sizing call left
// the C API in 3.13, from which on every dict grows as it is filled.
PyObject* new_presized_dict(std::size_t entries);

// Writes value trees as Python objects. Object keys repeat (records share their field names), so
// key strings are kept in a small two-way cache for the life of the converter: a hit costs
// a hash and a compare instead of a decode and an allocation, and the reused str already carries
// its hash for the dict insertion. A converter may outlive the texts it converted (a KIVOL stream
// keeps one for all its records).
class ToPython {
 public:
  ToPython() = default;
  // A cache sized for about `expected_keys` distinct keys (at most its full size): a small
  // document does not pay for setting up and releasing the whole cache.
  explicit ToPython(std::size_t expected_keys)
      : slot_count_(std::clamp(std::bit_ceil(expected_keys), kMinSlots, kSlots)) {}
  ToPython(const ToPython&) = delete;
  ToPython& operator=(const ToPython&) = delete;
  ~ToPython() = default;

  // New references, or nullptr with the Python error set.
  PyObject* value(const Value& value, int depth);
  // Like `value`, freeing the arrays and objects of `value` as it goes (see value_to_py).
  PyObject* take(Value& value, int depth);
  PyObject* key_str(std::string_view key);

 private:
  static constexpr std::size_t kSlots = 1024;  // power of two
  static constexpr std::size_t kMinSlots = 64;
  static constexpr std::size_t kMaxCachedKeyBytes = 64;  // longer keys rarely repeat

  // Containers are read, or taken apart as they are read (`take`), depending on their constness.
  template <class ObjectType>
  PyObject* dict_of(ObjectType& object, int depth);
  template <class ArrayType>
  PyObject* list_of(ArrayType& array, int depth);
  PyObject* member(const Value& item, int depth) { return value(item, depth); }
  PyObject* member(Value& item, int depth) { return take(item, depth); }

  // A cached key string and the hash of its text.
  struct Slot {
    PyRef str;
    std::size_t hash = 0;
  };
  // Strings pushed out of the cache wait here to be released together (see key_str).
  static constexpr std::size_t kMaxEvicted = 4096;

  std::unique_ptr<Slot[]> slots_;    // ASCII keys only
  std::size_t slot_count_ = kSlots;  // power of two
  std::vector<PyRef> evicted_;
};

// PERF: a large tree allocates many containers, and every allocation counts toward a cyclic
// collection that would traverse the fresh, acyclic objects again and again. No Python code runs
// while a tree is converted, so collection is paused for that time and restored after.
class CollectionPause {
 public:
#if PY_VERSION_HEX >= 0x030A0000
  CollectionPause() : was_enabled_(PyGC_Disable()) {}
  ~CollectionPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectionPause(const CollectionPause&) = delete;
  CollectionPause& operator=(const CollectionPause&) = delete;

 private:
  int was_enabled_;
#endif
};

}  // namespace kivo::py
