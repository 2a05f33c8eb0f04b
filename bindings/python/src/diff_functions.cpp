// diff and diff_json: structural comparison of two documents.

#include "arguments.hpp"
#include "conversion.hpp"
#include "diff.hpp"
#include "errors.hpp"
#include "lib.hpp"
#include "limit_report.hpp"
#include "module_functions.hpp"
#include "parser.hpp"

namespace kivo::py {

namespace {

// A side that is not a mapping is compared as an empty one.
std::optional<Object> object_of(PyObject* obj) {
  auto value = py_to_value(obj);
  if (!value) return std::nullopt;
  if (Object* object = value->if_object()) return std::move(*object);
  return Object{};
}

PyObject* diff(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"a", "b"};
  PyObject* bound[2];
  if (!bind_arguments({"diff", kParams, 2}, args, nargs, kwnames, bound)) return nullptr;
  return guarded([&]() -> PyObject* {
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
