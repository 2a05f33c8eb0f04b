// The nine kivol_* module functions.
#include <cstring>

#include "arguments.hpp"
#include "conversion.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "kivol_objects.hpp"
#include "module_functions.hpp"
#include "py_ref.hpp"

namespace kivo::py {

namespace {

// Reads are not bounded here: the in-memory reader is meant for files that fit in memory.
constexpr std::size_t kWholeFile = static_cast<std::size_t>(-1);

// The shape shared by the reading functions: one positional-or-keyword str, then the
// keyword-only bool `validate`.
bool bind_reader(const char* function, const char* param, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, std::string_view* text, bool* validate) {
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes 1 positional argument but %zd were given", function,
                 nargs);
    return false;
  }
  const char* names[] = {param, "validate"};
  PyObject* bound[2];
  // A positional second argument is refused above, so "validate" can only come by keyword.
  if (!bind_arguments({function, names, 1}, args, nargs, kwnames, bound)) return false;
  *validate = false;
  return text_arg(bound[0], param, text) && flag_arg(bound[1], "validate", validate);
}

FieldDecl plain_field(std::string_view name) {
  FieldDecl decl;
  decl.name.assign(name);
  return decl;
}

PyObject* document_or_raise(std::variant<KivolDocument, KivolError>&& parsed) {
  if (auto* failure = std::get_if<KivolError>(&parsed)) return raise_kivol_error(*failure);
  return new_document(std::get<KivolDocument>(std::move(parsed)));
}

PyObject* kivol_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  bool validate;
  if (!bind_reader("kivol_parse", "text", args, nargs, kwnames, &text, &validate)) return nullptr;
  return guarded([&] { return document_or_raise(parse_lines_with(text, validate)); });
}

PyObject* kivol_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view path;
  bool validate;
  if (!bind_reader("kivol_load", "file_path", args, nargs, kwnames, &path, &validate)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    auto content = read_utf8_file(path, kWholeFile);
    if (auto* failure = std::get_if<FileError>(&content)) return raise_os_error(failure->message);
    return document_or_raise(parse_lines_with(std::get<std::string>(content), validate));
  });
}

PyObject* text_stream(const char* function, StreamYield yield, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  bool validate;
  if (!bind_reader(function, "text", args, nargs, kwnames, &text, &validate)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto started = start(text, validate);
    if (auto* failure = std::get_if<KivolError>(&started)) return raise_kivol_error(*failure);
    return new_text_stream(text, std::get<ReaderCore>(std::move(started)), yield);
  });
}

PyObject* file_stream(const char* function, StreamYield yield, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view path;
  bool validate;
  if (!bind_reader(function, "file_path", args, nargs, kwnames, &path, &validate)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    if (path.find('\0') != std::string_view::npos) {
      return raise_os_error("file name contained an unexpected NUL byte");
    }
    auto opened = KivolStreamReader::open(std::string(path), validate);
    if (auto* failure = std::get_if<KivolError>(&opened)) return raise_kivol_error(*failure);
    if (auto* failure = std::get_if<KivolIoError>(&opened)) {
      return raise_os_error(failure->opening
                                ? failure->message
                                : "I/O error while reading KIVOL: " + failure->message);
    }
    return new_file_stream(std::get<std::unique_ptr<KivolStreamReader>>(std::move(opened)), yield);
  });
}

PyObject* kivol_stream(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_stream("kivol_stream", StreamYield::Dict, args, nargs, kwnames);
}
PyObject* kivol_stream_records(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return text_stream("kivol_stream_records", StreamYield::Record, args, nargs, kwnames);
}
PyObject* kivol_stream_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return file_stream("kivol_stream_file", StreamYield::Dict, args, nargs, kwnames);
}
PyObject* kivol_stream_file_records(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  return file_stream("kivol_stream_file_records", StreamYield::Record, args, nargs, kwnames);
}

// Command-line support, not part of the public surface: canonical NDJSON lines streamed off
// disk, one str per record.
PyObject* kivol_stream_file_json(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  return file_stream("_kivol_stream_file_json", StreamYield::Json, args, nargs, kwnames);
}

template <std::string (*Project)(const KivolDocument&)>
PyObject* projection(const char* function, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  std::string_view text;
  bool validate;
  if (!bind_reader(function, "text", args, nargs, kwnames, &text, &validate)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto parsed = parse_lines_with(text, validate);
    if (auto* failure = std::get_if<KivolError>(&parsed)) return raise_kivol_error(*failure);
    return to_py_str(Project(std::get<KivolDocument>(parsed)));
  });
}

std::string json_of(const KivolDocument& d) {
  return to_json(d);
}
std::string ndjson_of(const KivolDocument& d) {
  return to_ndjson(d);
}

PyObject* kivol_to_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return projection<json_of>("kivol_to_json", args, nargs, kwnames);
}
PyObject* kivol_to_ndjson(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return projection<ndjson_of>("kivol_to_ndjson", args, nargs, kwnames);
}

// Records converted, with field names synthesized in first-seen order when `synthesize` is set.
bool collect_records(PyObject* iterable, bool synthesize, std::vector<Value>& records,
                     std::vector<FieldDecl>& fields) {
  const PyRef iterator(PyObject_GetIter(iterable));
  if (!iterator) return false;
  Map<char> seen;
  const auto add_name = [&](std::string_view name) {
    if (seen.emplace(std::string(name), 0).second) fields.push_back(plain_field(name));
  };
  while (const PyRef item_ref{PyIter_Next(iterator.get())}) {
    PyObject* item = item_ref.get();
    std::optional<Value> value = py_to_value(item);
    if (value && !value->is_object()) {
      PyErr_SetString(PyExc_TypeError, "each KIVOL record must be a mapping");
      value.reset();
    }
    bool ok = value.has_value();
    if (ok && synthesize && PyDict_Check(item)) {
      Py_ssize_t pos = 0;
      PyObject *key, *unused;
      while (ok && PyDict_Next(item, &pos, &key, &unused)) {
        std::string_view name;
        ok = PyUnicode_Check(key) && utf8_of(key, &name);
        if (!ok && !PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "dict keys must be str");
        if (ok) add_name(name);
      }
    } else if (ok && synthesize) {
      for (const auto* entry : sorted_entries(value->as_object())) add_name(entry->first);
    }
    if (!ok) return false;
    records.push_back(std::move(*value));
  }
  return !PyErr_Occurred();
}

constexpr const char* kBadFieldDecl = "field spec must be a str or a dict with a `name` key";

// One field declaration: a str, or a dict with "name", optional "block" (bool) and "type"
// (str/None). Returns false with an error set.
bool read_field_decl(PyObject* item, std::vector<FieldDecl>& fields) {
  std::string_view text;
  if (PyUnicode_Check(item)) {
    if (!utf8_of(item, &text)) return false;
    fields.push_back(plain_field(text));
    return true;
  }
  if (!PyDict_Check(item)) {
    PyErr_SetString(PyExc_TypeError, kBadFieldDecl);
    return false;
  }
  PyObject* name = PyDict_GetItemString(item, "name");
  if (name == nullptr) {
    PyErr_SetString(PyExc_TypeError, "field spec dict requires a `name` key");
    return false;
  }
  PyObject* block = PyDict_GetItemString(item, "block");
  PyObject* type = PyDict_GetItemString(item, "type");
  if (!PyUnicode_Check(name) || (block && !PyBool_Check(block)) ||
      (type && type != Py_None && !PyUnicode_Check(type))) {
    PyErr_SetString(PyExc_TypeError, kBadFieldDecl);
    return false;
  }
  if (!utf8_of(name, &text)) return false;
  FieldDecl decl = plain_field(text);
  decl.block = block == Py_True;
  if (type && type != Py_None) {
    if (!utf8_of(type, &text)) return false;
    decl.type_hint.emplace(text);
  }
  if (decl.block && decl.type_hint) {
    raise_kivol_error(KivolError{KivolErrorKind::BlockWithType, 0,
                                 "field `" + decl.name + "` combines `block` with a type"});
    return false;
  }
  fields.push_back(std::move(decl));
  return true;
}

PyObject* kivol_write(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"records", "fields"};
  PyObject* bound[2];
  if (!bind_arguments({"kivol_write", names, 1}, args, nargs, kwnames, bound)) return nullptr;
  return guarded([&]() -> PyObject* {
    const bool synthesize = bound[1] == nullptr || bound[1] == Py_None;
    std::vector<Value> records;
    std::vector<FieldDecl> fields;
    if (!collect_records(bound[0], synthesize, records, fields)) return nullptr;
    if (!synthesize) {
      const PyRef iterator(PyObject_GetIter(bound[1]));
      if (!iterator) return nullptr;
      while (const PyRef decl{PyIter_Next(iterator.get())}) {
        if (!read_field_decl(decl.get(), fields)) return nullptr;
      }
      if (PyErr_Occurred()) return nullptr;
    }
    auto written = write_lines(fields, records);
    if (auto* failure = std::get_if<KivolError>(&written)) return raise_kivol_error(*failure);
    return to_py_str(std::get<std::string>(written));
  });
}

}  // namespace

PyMethodDef* kivol_methods() {
  static PyMethodDef table[] = {
      fast_method("kivol_parse", kivol_parse,
                  "kivol_parse(text, *, validate=False)\n--\n\nParse a whole KIVOL document "
                  "(\xC2\xA7"
                  "4\xE2\x80\x93\xC2\xA7"
                  "10).\n\n`validate=True` turns on the "
                  "\xC2\xA7"
                  "8.4 validating mode, which reports declared\nconstraint violations "
                  "as `ConstraintViolation` diagnostics.\nRaises `KivolError` on any \xC2\xA7"
                  "11.1 hard error."),
      fast_method("kivol_load", kivol_load,
                  "kivol_load(file_path, *, validate=False)\n--\n\nRead a `.kivol` file and "
                  "parse it (\xC2\xA7"
                  "4\xE2\x80\x93\xC2\xA7"
                  "10)."),
      fast_method("kivol_stream", kivol_stream,
                  "kivol_stream(text, *, validate=False)\n--\n\nStream records without "
                  "materialising the document (\xC2\xA7"
                  "15.1).\n\nReturns an iterator of "
                  "record dicts: `for record in kivol_stream(text): ...`"),
      fast_method("kivol_stream_records", kivol_stream_records,
                  "kivol_stream_records(text, *, validate=False)\n--\n\nLike `kivol_stream`, "
                  "but yields `KivolRecord` objects, which add `index`,\n`line`, `field_list` "
                  "and per-record `diagnostics` (\xC2\xA7"
                  "11.2)."),
      fast_method("kivol_stream_file", kivol_stream_file,
                  "kivol_stream_file(file_path, *, validate=False)\n--\n\nStream records "
                  "straight off disk, without loading the file (\xC2\xA7"
                  "15.1).\n\nLive "
                  "memory is one record, bounded by `MAX_KIVOL_RECORD_BYTES` (\xC2\xA7"
                  "13) "
                  "\xE2\x80\x94 use\nthis instead of `kivol_load` for datasets that do not fit "
                  "in memory. A\nmalformed document raises `KivolError`; a read failure raises "
                  "`OSError`."),
      fast_method("kivol_stream_file_records", kivol_stream_file_records,
                  "kivol_stream_file_records(file_path, *, validate=False)\n--\n\nLike "
                  "`kivol_stream_file`, but yields `KivolRecord` objects, which add\n`index`, "
                  "`line`, `field_list` and per-record `diagnostics` (\xC2\xA7"
                  "11.2)."),
      fast_method("kivol_to_json", kivol_to_json,
                  "kivol_to_json(text, *, validate=False)\n--\n\nKIVOL text \xE2\x86\x92 "
                  "canonical JSON array (\xC2\xA7"
                  "12.1)."),
      fast_method("kivol_to_ndjson", kivol_to_ndjson,
                  "kivol_to_ndjson(text, *, validate=False)\n--\n\nKIVOL text \xE2\x86\x92 "
                  "canonical NDJSON (\xC2\xA7"
                  "12.2), one object per line."),
      fast_method("kivol_write", kivol_write,
                  "kivol_write(records, fields=None)\n--\n\nSerialize records to canonical "
                  "KIVOL text (\xC2\xA7"
                  "14).\n\n`records` is any iterable of mappings. "
                  "`fields` declares the columns and\ntheir order; when omitted, the field list "
                  "is synthesized from the keys of\nthe records in first-seen order. Values that "
                  "have no inline form (objects,\narrays, multi-line strings) are promoted to "
                  "`[block]` automatically (\xC2\xA7"
                  "14.3).\nRaises `KivolError` with kind "
                  "`Unwritable` when a value has no KIVOL\nrendering at all (\xC2\xA7"
                  "14.3)."),
      fast_method("_kivol_stream_file_json", kivol_stream_file_json,
                  "_kivol_stream_file_json(file_path, *, validate=False)\n--\n\n"
                  "Like `kivol_stream_file`, but yields each record as one line of canonical "
                  "JSON\n(without its line feed). Support for the command line."),
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace kivo::py
