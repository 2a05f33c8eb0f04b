// The nine kivol_* module functions.
#include <cstring>

#include "arguments.hpp"
#include "conversion.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "kivo/os_files.hpp"
#include "kivol_objects.hpp"
#include "kivol_split.hpp"
#include "module_functions.hpp"
#include "py_ref.hpp"

namespace kivo::py {

namespace {

// Reads are not bounded here: the in-memory reader is meant for files that fit in memory.
constexpr std::size_t kWholeFile = static_cast<std::size_t>(-1);

// The shape shared by the reading functions: one positional-or-keyword argument, then the
// keyword-only bool `validate`. `convert` turns the first argument into what the function reads.
template <class Convert>
bool bind_reader(const char* function, const char* param, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, Convert&& convert, bool* validate) {
  // The two counts passed as 1 and 1 make up the shape described above; `bound` gets one slot per
  // name, in the order of `names`.
  const char* names[] = {param, "validate"};
  PyObject* bound[2];
  if (!bind_arguments({function, names, 1, 1}, args, nargs, kwnames, bound)) return false;
  *validate = false;
  // `validate` is set to false before `flag_arg` reads `bound[1]` into it. The first argument is
  // converted first, and the `&&` stops there when it fails, so a bad text or path is reported
  // before a bad `validate`.
  return convert(bound[0]) && flag_arg(bound[1], "validate", validate);
}

bool bind_text_reader(const char* function, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, std::string_view* text, bool* validate) {
  // The lambda captures the output pointer by value and writes through it, so `bind_reader` stays
  // independent of the argument's target type.
  const auto convert = [text](PyObject* obj) { return text_arg(obj, "text", text); };
  return bind_reader(function, "text", args, nargs, kwnames, convert, validate);
}

bool bind_file_reader(const char* function, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PathArgument* path, bool* validate) {
  const auto convert = [path](PyObject* obj) { return path_arg(obj, "file_path", path); };
  return bind_reader(function, "file_path", args, nargs, kwnames, convert, validate);
}

// 64 << 20 = 67108864 bytes, the `chunk_bytes` default printed in the `kivol_splits` signature
// below.
constexpr unsigned long long kDefaultChunkBytes = 64ULL << 20;

// Returns true only when the path bytes hold no NUL. Otherwise it raises through `raise_os_error`
// and returns false, so callers just return nullptr.
bool check_path_bytes(const PathArgument& path) {
  if (path.bytes.find('\0') == std::string::npos) return true;
  raise_os_error("file name contained an unexpected NUL byte");
  return false;
}

// Only the name is set; `block` and `type_hint` keep their defaults. `read_field_decl` overwrites
// them for dict specs.
FieldDecl plain_field(std::string_view name) {
  FieldDecl decl;
  decl.name.assign(name);
  return decl;
}

// Consumes a parse result. The error arm becomes a raised KivolError and nullptr; the document arm
// is moved into a new KivolDocument object.
PyObject* document_or_raise(std::variant<KivolDocument, KivolError>&& parsed) {
  if (auto* failure = std::get_if<KivolError>(&parsed)) return raise_kivol_error(*failure);
  return new_document(std::get<KivolDocument>(std::move(parsed)));
}

// Binds `text` and `validate`, then parses the whole str at once. As in every function here, the
// work runs inside `guarded` with `python_interrupt()` as the interrupt check.
PyObject* kivol_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  bool validate;
  if (!bind_text_reader("kivol_parse", args, nargs, kwnames, &text, &validate)) return nullptr;
  return guarded(
      [&] { return document_or_raise(parse_lines_with(text, validate, python_interrupt())); });
}

// Reads the file fully into a std::string, then parses it as `kivol_parse` does. A `FileError` is
// raised with its error number, its message and the Python-side file name from `path.name`.
PyObject* kivol_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PathArgument path;
  bool validate;
  if (!bind_file_reader("kivol_load", args, nargs, kwnames, &path, &validate)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto content = read_utf8_file(path.bytes, kWholeFile);
    if (auto* failure = std::get_if<FileError>(&content)) {
      return raise_file_error(failure->error_number, failure->message, path.name.get());
    }
    return document_or_raise(
        parse_lines_with(std::get<std::string>(content), validate, python_interrupt()));
  });
}

// Shared by `kivol_stream` and `kivol_stream_records`, which differ only in `yield`. `start`
// checks the prologue now, so a text without one raises at the call rather than on the first
// iteration. The stream object receives the same text view and the started `ReaderCore`.
PyObject* text_stream(const char* function, StreamYield yield, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  bool validate;
  if (!bind_text_reader(function, args, nargs, kwnames, &text, &validate)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto started = start(text, validate, python_interrupt());
    if (auto* failure = std::get_if<KivolError>(&started)) return raise_kivol_error(*failure);
    return new_text_stream(text, std::get<ReaderCore>(std::move(started)), yield);
  });
}

// Shared by the three file-stream functions, including `_kivol_stream_file_json`. It binds a third
// name, `split`, which is passed unconverted to `open_file_reader`. That function accepts nullptr
// (omitted), None or a KivolSplit.
PyObject* file_stream(const char* function, StreamYield yield, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) {
  const char* names[] = {"file_path", "validate", "split"};
  PyObject* bound[3];
  if (!bind_arguments({function, names, 1, 1}, args, nargs, kwnames, bound)) return nullptr;
  PathArgument path;
  // Initialised here because this path binds without `bind_reader`, which would otherwise reset
  // it.
  bool validate = false;
  if (!path_arg(bound[0], "file_path", &path) || !flag_arg(bound[1], "validate", &validate)) {
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    auto reader = open_file_reader(path, bound[2], validate, python_interrupt());
    // `open_file_reader` returns nullptr with the Python error already set, so a null reader is
    // passed straight back.
    return reader ? new_file_stream(std::move(reader), yield) : nullptr;
  });
}

// Validates `chunk_bytes` by hand rather than through a helper. Absent means `kDefaultChunkBytes`;
// any int of at least 1 is accepted.
PyObject* kivol_splits(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"file_path", "chunk_bytes"};
  PyObject* bound[2];
  if (!bind_arguments({"kivol_splits", names, 1, 1}, args, nargs, kwnames, bound)) return nullptr;
  PathArgument path;
  if (!path_arg(bound[0], "file_path", &path)) return nullptr;
  unsigned long long chunk = kDefaultChunkBytes;
  if (bound[1] != nullptr) {
    // bool is a subclass of int, so `PyLong_Check` alone would accept True as 1. The extra
    // `PyBool_Check` makes `chunk_bytes=True` a TypeError.
    if (!PyLong_Check(bound[1]) || PyBool_Check(bound[1])) {
      PyErr_Format(PyExc_TypeError, "argument 'chunk_bytes': expected an int, got %s",
                   Py_TYPE(bound[1])->tp_name);
      return nullptr;
    }
    int overflow = 0;
    // For ints outside the long long range this returns -1 with `overflow` set to +1 or -1 and no
    // error set. A -1 together with an error, tested next, is a real failure.
    const long long value = PyLong_AsLongLongAndOverflow(bound[1], &overflow);
    if (value == -1 && PyErr_Occurred()) return nullptr;
    // Negative overflow, or a value below 1, is a ValueError. Examples: 0 → error, -5 → error,
    // -2**70 → error via `overflow < 0`.
    if (overflow < 0 || (overflow == 0 && value < 1)) {
      PyErr_SetString(PyExc_ValueError, "chunk_bytes must be at least 1");
      return nullptr;
    }
    // Too large to fit is clamped rather than rejected. Examples: 2**70 → `UINT64_MAX`, and 2 → 2.
    chunk = overflow > 0 ? UINT64_MAX : static_cast<unsigned long long>(value);
  }
  return guarded([&]() -> PyObject* {
    if (!check_path_bytes(path)) return nullptr;
    // `plan_splits` can fail two ways. `KivolError` covers the document itself, such as a missing
    // prologue. `KivolIoError` is routed through `raise_reader_io` so OSError carries the file
    // name.
    auto plan = plan_splits(path.bytes, chunk, python_interrupt());
    if (auto* failure = std::get_if<KivolError>(&plan)) return raise_kivol_error(*failure);
    if (auto* failure = std::get_if<KivolIoError>(&plan)) return raise_reader_io(*failure, path);
    return splits_to_py(std::get<SplitPlan>(std::move(plan)));
  });
}

// The four public stream functions below are thin wrappers. Each picks text or file input and what
// each record is yielded as (dict or KivolRecord).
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
  // The exposed name carries the leading underscore, matching its entry in the method table.
  return file_stream("_kivol_stream_file_json", StreamYield::Json, args, nargs, kwnames);
}

// `Project` is a function pointer fixed at compile time. The document is parsed in full and handed
// to it by const reference, then the resulting std::string is returned as a Python str.
template <std::string (*Project)(const KivolDocument&)>
PyObject* projection(const char* function, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  std::string_view text;
  bool validate;
  if (!bind_text_reader(function, args, nargs, kwnames, &text, &validate)) return nullptr;
  return guarded([&]() -> PyObject* {
    auto parsed = parse_lines_with(text, validate, python_interrupt());
    if (auto* failure = std::get_if<KivolError>(&parsed)) return raise_kivol_error(*failure);
    return to_py_str(Project(std::get<KivolDocument>(parsed)));
  });
}

// These wrappers give `to_json` and `to_ndjson` the exact `std::string(const KivolDocument&)` type
// that the `Project` template parameter requires.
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
  // Fails with the error from `PyObject_GetIter` set when `iterable` is not iterable. `PyRef`
  // releases the iterator on every return.
  const PyRef iterator(PyObject_GetIter(iterable));
  if (!iterator) return false;
  // Used as a set: the char value is unused. `emplace(...).second` is true only on first
  // insertion, so each name is appended to `fields` once, in first-seen order. Example: records
  // {a, b} then {b, c} give fields a, b, c.
  Map<char> seen;
  const auto add_name = [&](std::string_view name) {
    if (seen.emplace(std::string(name), 0).second) fields.push_back(plain_field(name));
  };
  const InterruptCheck interrupt = python_interrupt();
  // `PyIter_Next` returns null both at the end and on an error. The final `!PyErr_Occurred()`
  // tells the two apart.
  while (const PyRef item{PyIter_Next(iterator.get())}) {
    // Passes the 1-based count of the item about to be converted. A due interrupt returns false
    // with the interrupt's error set.
    if (interrupt_due(interrupt, records.size() + 1)) return false;
    std::optional<Value> value = py_to_value(item.get());
    if (!value) return false;
    // Conversion happens first, so an unconvertible item fails with `py_to_value`'s error. A
    // converted non-object, such as a list or int, gets this TypeError instead.
    if (!value->is_object()) {
      PyErr_SetString(PyExc_TypeError, "each KIVOL record must be a mapping");
      return false;
    }
    // For a real dict, names come from the dict's own iteration order, so insertion order decides
    // the columns. Other mappings fall back to the order `sorted_entries` gives for the converted
    // object.
    if (synthesize && PyDict_Check(item.get())) {
      Py_ssize_t pos = 0;
      PyObject *key, *unused;
      // Key and value are borrowed references and are not released; only keys are used.
      while (PyDict_Next(item.get(), &pos, &key, &unused)) {
        std::string_view name;
        // The key is checked again here, so a non-str key raises this TypeError before its name is
        // added.
        if (!PyUnicode_Check(key)) {
          PyErr_SetString(PyExc_TypeError, "dict keys must be str");
          return false;
        }
        if (!utf8_of(key, &name)) return false;
        add_name(name);
      }
    } else if (synthesize) {
      for (const auto* entry : sorted_entries(value->as_object())) add_name(entry->first);
    }
    // The value is moved in only after its names are recorded. A failing record therefore leaves
    // earlier records and fields intact in the caller's vectors.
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
  // Borrowed reference, null when the key is missing. `block` and `type` below may be absent;
  // `name` may not.
  PyObject* name = PyDict_GetItemString(item, "name");
  if (name == nullptr) {
    PyErr_SetString(PyExc_TypeError, "field spec dict requires a `name` key");
    return false;
  }
  PyObject* block = PyDict_GetItemString(item, "block");
  PyObject* type = PyDict_GetItemString(item, "type");
  // All three types are checked before any conversion, so any wrongly typed member produces the
  // same `kBadFieldDecl` message.
  if (!PyUnicode_Check(name) || (block && !PyBool_Check(block)) ||
      (type && type != Py_None && !PyUnicode_Check(type))) {
    PyErr_SetString(PyExc_TypeError, kBadFieldDecl);
    return false;
  }
  if (!utf8_of(name, &text)) return false;
  FieldDecl decl = plain_field(text);
  // Only the True object sets `block`; False or absent both give false.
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
  // Binds `records` and `fields` with the spec's single count of 1. `fields` is left null in
  // `bound` when it is not passed.
  if (!bind_arguments({"kivol_write", names, 1}, args, nargs, kwnames, bound)) return nullptr;
  return guarded([&]() -> PyObject* {
    // Missing or None `fields` means the columns are taken from the records' keys. Otherwise
    // `fields` alone decides them, and `collect_records` adds none.
    const bool synthesize = bound[1] == nullptr || bound[1] == Py_None;
    std::vector<Value> records;
    std::vector<FieldDecl> fields;
    // Records are always collected before the field specs are read. A bad record is therefore
    // reported before a bad field spec.
    if (!collect_records(bound[0], synthesize, records, fields)) return nullptr;
    if (!synthesize) {
      const PyRef iterator(PyObject_GetIter(bound[1]));
      if (!iterator) return nullptr;
      while (const PyRef decl{PyIter_Next(iterator.get())}) {
        if (!read_field_decl(decl.get(), fields)) return nullptr;
      }
      // Catches an error raised by the `fields` iterator itself, which ends the loop like
      // exhaustion.
      if (PyErr_Occurred()) return nullptr;
    }
    // `write_lines` gets the field list and records together; its `KivolError` becomes a raised
    // KivolError.
    auto written = write_lines(fields, records, python_interrupt());
    if (auto* failure = std::get_if<KivolError>(&written)) return raise_kivol_error(*failure);
    return to_py_str(std::get<std::string>(written));
  });
}

}  // namespace

// Checks the path for NUL bytes before anything opens the file. The variant starts out holding a
// null reader and is always overwritten by one of the two branches.
std::unique_ptr<KivolStreamReader> open_file_reader(const PathArgument& path, PyObject* split,
                                                    bool validate,
                                                    const InterruptCheck& interrupt) {
  if (!check_path_bytes(path)) return nullptr;
  std::variant<std::unique_ptr<KivolStreamReader>, KivolError, KivolIoError> opened;
  if (split == nullptr || split == Py_None) {
    opened = KivolStreamReader::open(path.bytes, validate, interrupt);
  } else {
    const KivolSplit* descriptor = nullptr;
    std::vector<DeclaredFieldList> declared;
    // `split_of` yields a borrowed descriptor pointer and the split's declared field lists, or
    // false with an error set.
    if (!split_of(split, &descriptor, &declared)) return nullptr;
    // The descriptor's count must not exceed the declared entries; extra entries are then cut off
    // by `resize`. Example: count 2 with 3 declared keeps the first 2; count 4 with 3 declared
    // raises ValueError.
    if (descriptor->field_lists > declared.size()) {
      PyErr_SetString(PyExc_ValueError, "the split descriptor is not valid");
      return nullptr;
    }
    declared.resize(descriptor->field_lists);
    // `read_declared` returns either the converted `FieldList`s or a message, which is raised as
    // ValueError.
    auto lists = read_declared(declared);
    if (auto* failure = std::get_if<std::string>(&lists)) {
      PyErr_SetString(PyExc_ValueError, failure->c_str());
      return nullptr;
    }
    opened = KivolStreamReader::open_split(path.bytes, *descriptor,
                                           std::get<std::vector<FieldList>>(std::move(lists)),
                                           validate, interrupt);
  }
  // The comma expression discards the `raise_kivol_error` result and returns nullptr, converted to
  // an empty unique_ptr.
  if (auto* failure = std::get_if<KivolError>(&opened)) return raise_kivol_error(*failure), nullptr;
  if (auto* failure = std::get_if<KivolIoError>(&opened)) {
    return raise_reader_io(*failure, path), nullptr;
  }
  return std::get<std::unique_ptr<KivolStreamReader>>(std::move(opened));
}

PyObject* raise_reader_io(const KivolIoError& failure, const PathArgument& path) {
  // A split that does not match the file is a ValueError, not an OSError.
  if (failure.bad_split) {
    PyErr_SetString(PyExc_ValueError, failure.message.c_str());
    return nullptr;
  }
  // The reader reports the error number only inside its text.
  return raise_file_error(
      os_error_number(failure.message),
      failure.opening ? failure.message : "I/O error while reading KIVOL: " + failure.message,
      path.name.get());
}

// The static table is built once, on the first call, and the returned pointer stays valid for the
// process. Each docstring starts with a signature line, then "--" and a blank line. CPython reads
// that layout as the function's text signature. The all-null entry ends the table.
PyMethodDef* kivol_methods() {
  static PyMethodDef table[] = {
      fast_method("kivol_parse", kivol_parse, R"doc(kivol_parse(text, *, validate=False)
--

Parse a whole KIVOL document held in a str.

validate=True also checks each value against its field's declared
constraints (min, max, pattern, required, ...); a value that breaks one is
kept and reported as a ConstraintViolation diagnostic.

Returns a KivolDocument: its records, field lists and diagnostics.
Raises KivolError (a ValueError with kind, line and message) when the
document is malformed, and TypeError for arguments of the wrong type.

>>> doc = kivol_parse("!kivol 1\n!fields name; age(int)\nada; 36\nbob; 41\n")
>>> len(doc), doc[0] == {"name": "ada", "age": 36}
(2, True))doc"),
      fast_method("kivol_load", kivol_load, R"doc(kivol_load(file_path, *, validate=False)
--

Read a KIVOL file (UTF-8) into memory and parse it like kivol_parse.
file_path is a str or an os.PathLike; kivol_stream_file reads files too
large for memory.

Returns a KivolDocument.
Raises KivolError for a malformed document, and OSError when the file
cannot be read: the subclass for the system error (FileNotFoundError,
PermissionError, ...) with errno, strerror and filename set, or a plain
OSError "stream did not contain valid UTF-8".

>>> import pathlib, tempfile
>>> path = pathlib.Path(tempfile.mkdtemp()) / "people.kivol"
>>> _ = path.write_text("!kivol 1\n!fields name\nada\n")
>>> kivol_load(path).records
[{'name': 'ada'}])doc"),
      fast_method("kivol_stream", kivol_stream, R"doc(kivol_stream(text, *, validate=False)
--

Iterate over the records of a KIVOL document held in a str, one at a time,
without building the whole document.

Returns a KivolStream that yields record dicts. The prologue is checked at
once: a text without one raises here. A malformed record raises KivolError
from the iteration, which then ends.
Raises KivolError and TypeError as kivol_parse does.

>>> [record["n"] for record in kivol_stream("!kivol 1\n!fields n\n1\n2\n")]
[1, 2])doc"),
      fast_method("kivol_stream_records", kivol_stream_records,
                  R"doc(kivol_stream_records(text, *, validate=False)
--

Like kivol_stream, but yields KivolRecord objects, which add the record's
index, line, field_list and its own diagnostics to its values.

Returns a KivolStream that yields KivolRecord objects.
Raises KivolError and TypeError as kivol_parse does.

>>> [(r.index, r.line, r["n"]) for r in kivol_stream_records("!kivol 1\n!fields n\n7\n")]
[(0, 3, 7)])doc"),
      fast_method("kivol_stream_file", kivol_stream_file,
                  R"doc(kivol_stream_file(file_path, *, validate=False, split=None)
--

Iterate over the records of a KIVOL file, reading it as the iteration goes:
live memory is one record, at most MAX_KIVOL_RECORD_BYTES, however large
the file. file_path is a str or an os.PathLike. With split (a KivolSplit
from kivol_splits of the same file), only that split's records are read;
a split of another file, or of a file changed since, raises ValueError.

Returns a KivolFileStream that yields record dicts. The file is opened and
its prologue checked at once.
Raises OSError when the file cannot be opened (the subclass for the system
error, with errno, strerror and filename set) and KivolError for a missing
prologue; later, the iteration raises KivolError for a malformed record and
OSError "I/O error while reading KIVOL: ..." for a failed read, either of
which ends it.

>>> import pathlib, tempfile
>>> path = pathlib.Path(tempfile.mkdtemp()) / "numbers.kivol"
>>> _ = path.write_text("!kivol 1\n!fields n\n1\n2\n3\n")
>>> sum(record["n"] for record in kivol_stream_file(path))
6)doc"),
      fast_method("kivol_stream_file_records", kivol_stream_file_records,
                  R"doc(kivol_stream_file_records(file_path, *, validate=False, split=None)
--

Like kivol_stream_file, but yields KivolRecord objects, which add the
record's index, line, field_list and its own diagnostics to its values.

Returns a KivolFileStream that yields KivolRecord objects.
Raises OSError and KivolError as kivol_stream_file does.

>>> import pathlib, tempfile
>>> path = pathlib.Path(tempfile.mkdtemp()) / "numbers.kivol"
>>> _ = path.write_text("!kivol 1\n!fields n[min:2]\n1\n2\n")
>>> [len(r.diagnostics) for r in kivol_stream_file_records(path, validate=True)]
[1, 0])doc"),
      fast_method("kivol_splits", kivol_splits,
                  R"doc(kivol_splits(file_path, *, chunk_bytes=67108864)
--

Cut a KIVOL file into byte ranges of about chunk_bytes bytes that separate
readers (processes, machines) can read on their own, in one fast pass that
builds no records. A range always starts at a line that follows a whole
record, never inside a record's block.

Returns a list of KivolSplit objects (small and picklable) that cover the
file in order: reading every split with kivol_stream_file(path, split=s)
and joining the records gives the records of the whole file, with the same
index, line, field list and diagnostics.
Raises OSError when the file cannot be read (or is not a regular file),
KivolError for a missing prologue, and ValueError for a chunk_bytes below 1.

>>> import pathlib, tempfile
>>> path = pathlib.Path(tempfile.mkdtemp()) / "numbers.kivol"
>>> _ = path.write_text("!kivol 1\n!fields n\n1\n2\n3\n")
>>> splits = kivol_splits(path, chunk_bytes=2)
>>> [[r["n"] for r in kivol_stream_file(path, split=s)] for s in splits]
[[1], [2], [3]])doc"),
      fast_method("kivol_to_json", kivol_to_json, R"doc(kivol_to_json(text, *, validate=False)
--

Parse a KIVOL document and return its records as a canonical JSON array
(compact, keys sorted). Diagnostics are left out.

Returns a str.
Raises KivolError and TypeError as kivol_parse does.

>>> kivol_to_json("!kivol 1\n!fields name; age(int)\nada; 36\n")
'[{"age":36,"name":"ada"}]')doc"),
      fast_method("kivol_to_ndjson", kivol_to_ndjson, R"doc(kivol_to_ndjson(text, *, validate=False)
--

Parse a KIVOL document and return its records as canonical NDJSON: one
compact JSON object per line, keys sorted. Diagnostics are left out.

Returns a str.
Raises KivolError and TypeError as kivol_parse does.

>>> kivol_to_ndjson("!kivol 1\n!fields n\n1\n2\n")
'{"n":1}\n{"n":2}\n')doc"),
      fast_method("kivol_write", kivol_write, R"doc(kivol_write(records, fields=None)
--

Write records as canonical KIVOL text.

records is any iterable of mappings. fields declares the columns and their
order: each a str (a plain field) or a dict {"name": str, "block": bool,
"type": str or None}. Without fields, the columns are the records' keys in
first-seen order. Values without an inline form (objects, lists, text over
several lines) are written as block fields.

Returns a str.
Raises TypeError for a record that is not a mapping or a field declaration of the
wrong shape, and KivolError (kind BlockWithType or Unwritable) when a
field or a value cannot be written.

>>> kivol_write([{"name": "ada", "age": 36}])
'!kivol 1\n!fields name; age\nada; 36\n')doc"),
      fast_method("_kivol_stream_file_json", kivol_stream_file_json,
                  "_kivol_stream_file_json(file_path, *, validate=False)\n--\n\n"
                  "Like `kivol_stream_file`, but yields each record as one line of canonical "
                  "JSON\n(without its line feed). Support for the command line."),
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace kivo::py
