// The KIVO writer over plain Python objects. Every test here is a type check or a read; the
// first object that the general conversion would treat specially (a subclass, a tuple, an int
// beyond 64 bits, a str that cannot be encoded, a non-str key, nesting deep enough for its
// depth error) abandons the write, and the caller converts the whole object the general way.
#include "plain_writer.hpp"

#include <string_view>

#include "conversion.hpp"
#include "errors.hpp"
#include "kivo/kivo_writer.hpp"
#include "str_builder.hpp"

namespace kivo::py {

namespace {

struct NotPlain {};

class PlainView {
 public:
  using Node = PyObject*;

  static Tag tag(Node obj) {
    if (const auto tag = plain_tag(obj)) return *tag;
    throw NotPlain{};
  }

  static std::string_view text(Node str) {
    // PERF: a compact ASCII str holds its UTF-8 text in place; most keys and texts are such.
    if (PyUnicode_IS_COMPACT_ASCII(str)) {
      return {static_cast<const char*>(PyUnicode_DATA(str)),
              static_cast<std::size_t>(PyUnicode_GET_LENGTH(str))};
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    if (data == nullptr) {
      PyErr_Clear();  // the general way raises it again
      throw NotPlain{};
    }
    return {data, static_cast<std::size_t>(size)};
  }

  static std::int64_t integer(Node obj) { return PyLong_AsLongLong(obj); }
  static double real(Node obj) { return PyFloat_AS_DOUBLE(obj); }
  static bool boolean(Node obj) { return obj == Py_True; }
  static std::size_t size(Node obj) {
    return static_cast<std::size_t>(PyDict_CheckExact(obj) ? PyDict_GET_SIZE(obj)
                                                           : PyList_GET_SIZE(obj));
  }

  template <class F>
  static void for_each_element(Node list, F&& f) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) f(PyList_GET_ITEM(list, i));
  }

  template <class F>
  static void for_each_entry(Node dict, F&& f) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) throw NotPlain{};
      f(text(key), value);
    }
  }

  // Content the writer does not show must still be plain, as the general conversion reads it.
  static void skipped(Node obj) { check(obj, 0); }

 private:
  static void check(Node obj, int depth) {
    if (depth >= MAX_PY_TO_VALUE_DEPTH) throw NotPlain{};
    switch (tag(obj)) {
      case Tag::String:
        text(obj);
        return;
      case Tag::Array:
        for_each_element(obj, [&](Node element) { check(element, depth + 1); });
        return;
      case Tag::Object:
        for_each_entry(obj, [&](std::string_view, Node value) { check(value, depth + 1); });
        return;
      default:
        return;
    }
  }
};

}  // namespace

std::optional<KivoText> serialize_plain(PyObject* obj) {
  PlainView view;
  try {
    return write_document(view, obj);
  } catch (const NotPlain&) {
    return std::nullopt;
  }
}

namespace {

// The general way: the object converted to a value tree, and its text.
std::optional<KivoText> serialize_converted(PyObject* obj) {
  const auto value = py_to_value(obj);
  if (!value) return std::nullopt;
  return serialize(*value, 0);
}

}  // namespace

std::optional<std::string> object_to_kivo(PyObject* obj) {
  std::optional<KivoText> written = serialize_plain(obj);
  if (!written) written = serialize_converted(obj);
  if (!written || !warn_loss(written->loss)) return std::nullopt;
  return std::move(written->text);
}

PyObject* object_to_kivo_str(PyObject* obj) {
  // PERF: plain objects are written straight to text, without a value tree.
  StrBuilder out;
  std::optional<WriteLoss> loss;
  PlainView view;
  try {
    loss = write_document_into(view, obj, out);
  } catch (const NotPlain&) {
    const std::optional<KivoText> written = serialize_converted(obj);
    if (!written || !warn_loss(written->loss)) return nullptr;
    return to_py_str(written->text);
  }
  if (!warn_loss(loss)) return nullptr;
  return out.finish();
}

}  // namespace kivo::py
