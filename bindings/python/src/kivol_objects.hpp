// The KIVOL classes and exception of the module, and the conversions from the record-lines core
// types to Python objects. Every function returning PyObject* gives a new reference, or nullptr
// with the Python error set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "errors.hpp"
#include "kivo/kivol/kivol.hpp"

namespace kivo::py {

// Created by `register_kivol`; strong references kept for the life of the process.
extern PyObject* g_kivol_error;
extern PyTypeObject* g_document_type;
extern PyTypeObject* g_record_type;
extern PyTypeObject* g_stream_type;
extern PyTypeObject* g_file_stream_type;

// Raises the KivolError exception: display text as its argument, kind, line and message as
// attributes. Always returns nullptr. An `Interrupted` error leaves the exception its interrupt
// poll set (KeyboardInterrupt when there is none).
PyObject* raise_kivol_error(const KivolError& error);

// A list of convert(item) for each item; nullptr with the error set when one conversion fails.
template <class T, class Convert>
PyObject* list_of(const std::vector<T>& items, Convert convert) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = convert(items[i]);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyObject* diagnostic_to_py(const Diagnostic& diagnostic);
PyObject* diagnostics_to_py(const std::vector<Diagnostic>& diagnostics);
PyObject* field_list_to_py(const FieldList& list);
PyObject* field_lists_to_py(const std::vector<FieldList>& lists);

// A KivolRecord holding `values` (a new reference, taken over even on failure) and the record's
// diagnostics and position.
PyObject* new_record(const RecordSlots& record, PyObject* values);

// What a stream yields for each record.
enum class StreamYield {
  Dict,    // the record's dict
  Record,  // a KivolRecord
  Json,    // the record as one line of canonical JSON, without the line feed (command line)
};

// Instances, made only by the module functions.
PyObject* new_document(KivolDocument&& document);
PyObject* new_text_stream(std::string_view text, ReaderCore&& core, StreamYield yield);
PyObject* new_file_stream(std::unique_ptr<KivolStreamReader> reader, StreamYield yield);

// The file reader of `path`, over the whole file or over one split (`split`: nullptr, None or a
// KivolSplit); nullptr with the Python error set when it cannot start.
std::unique_ptr<KivolStreamReader> open_file_reader(const PathArgument& path, PyObject* split,
                                                    bool validate, const InterruptCheck& interrupt);

// Raises the error of a reader that could not start: OSError for the file (with its error
// number), ValueError for a split that does not fit it. Always returns nullptr.
PyObject* raise_reader_io(const KivolIoError& failure, const PathArgument& path);

// Type creation, called by `register_kivol` in this order.
PyTypeObject* make_document_type();
PyTypeObject* make_record_type();
PyTypeObject* make_stream_type();
PyTypeObject* make_file_stream_type();

// Module functions (kivol_functions.cpp), terminated by a null entry.
PyMethodDef* kivol_methods();

}  // namespace kivo::py
