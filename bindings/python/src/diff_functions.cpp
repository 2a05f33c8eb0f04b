// diff and diff_json: structural comparison of two documents.

#include <algorithm>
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

// A new object equal to what `obj`'s value converts back to (lists for list subclasses, text for
// other objects...), as the diff reports values; nullptr with the Python error set.
PyObject* reported(PyObject* obj) {
  const auto value = py_to_value(obj, 1);
  return value ? value_to_py(*value) : nullptr;
}

bool put(PyObject* dict, PyObject* key, const PyRef& value) {
  return value && PyDict_SetItem(dict, key, value.get()) == 0;
}

bool put(PyObject* dict, const char* key, const PyRef& value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// PERF: two dicts with str keys are compared in place, key by key, without converting them:
// only the values that differ are converted for the result.
PyObject* diff_dicts(PyObject* a, PyObject* b) {
  const PyRef added(PyDict_New()), removed(PyDict_New()), changed(PyDict_New());
  if (!added || !removed || !changed) return nullptr;
  std::vector<std::pair<std::string_view, PyRef>> unchanged;
  const Py_ssize_t size_a = PyDict_GET_SIZE(a), size_b = PyDict_GET_SIZE(b);
  const auto mutated = [&] {
    if (PyDict_GET_SIZE(a) == size_a && PyDict_GET_SIZE(b) == size_b) return false;
    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
    return true;
  };
  Py_ssize_t pos = 0;
  PyObject *key, *item;
  while (PyDict_Next(a, &pos, &key, &item)) {
    const PyRef key_ref = PyRef::borrow(key), from = PyRef::borrow(item);
    std::string_view text;
    if (!utf8_of(key, &text)) return nullptr;
    const PyRef to = PyRef::borrow(PyDict_GetItemWithError(b, key));
    if (!to) {
      if (PyErr_Occurred() || !put(removed.get(), key, PyRef(reported(from.get())))) return nullptr;
    } else {
      const auto same = same_value(from.get(), to.get(), 1);
      if (!same) return nullptr;
      if (*same) {
        unchanged.emplace_back(text, PyRef::borrow(key));
      } else {
        const PyRef change(PyDict_New());
        if (!change || !put(change.get(), "from", PyRef(reported(from.get()))) ||
            !put(change.get(), "to", PyRef(reported(to.get()))) ||
            PyDict_SetItem(changed.get(), key, change.get()) < 0) {
          return nullptr;
        }
      }
    }
    if (mutated()) return nullptr;
  }
  pos = 0;
  while (PyDict_Next(b, &pos, &key, &item)) {
    const PyRef key_ref = PyRef::borrow(key), value = PyRef::borrow(item);
    const int known = PyDict_Contains(a, key);
    if (known < 0) return nullptr;
    std::string_view text;
    if (known == 0 &&
        (!utf8_of(key, &text) || !put(added.get(), key, PyRef(reported(value.get()))))) {
      return nullptr;
    }
    if (mutated()) return nullptr;
  }
  std::sort(unchanged.begin(), unchanged.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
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
    if (str_keyed_dict(bound[0]) && str_keyed_dict(bound[1])) {
      return diff_dicts(bound[0], bound[1]);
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
