// Record dicts built with the field names of their field list made into Python strings once per
// reader, not once per record: the names repeat on every record of a dataset.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "kivol/kivol.hpp"
#include "py_ref.hpp"

namespace kivo::py {

class FieldKeyCache {
 public:
  FieldKeyCache() = default;
  FieldKeyCache(const FieldKeyCache&) = delete;
  FieldKeyCache& operator=(const FieldKeyCache&) = delete;
  ~FieldKeyCache() = default;

  // The dict of record `index` of a parsed document; new reference or nullptr with an error.
  PyObject* record_dict(const KivolDocument& document, std::size_t index);
  // The same for a record a reader has just filled.
  PyObject* record_dict(const RecordSlots& record, const std::vector<FieldList>& lists);

 private:
  // The interned names of `lists[field_list]`, made on first use; nullptr with an error set.
  const std::vector<PyRef>* names(const std::vector<FieldList>& lists, std::size_t field_list);

  // Interned names per field list, filled on first use; empty until then.
  std::vector<std::vector<PyRef>> keys_;
};

}  // namespace kivo::py
