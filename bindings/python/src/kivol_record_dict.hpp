// Record dicts built with the field names of their field list made into Python strings once per
// reader, not once per record: the names repeat on every record of a dataset. A reader's block
// texts can be parsed straight into Python objects, without a value tree in between.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

#include "conversion.hpp"
#include "kivo/kivol/kivol.hpp"
#include "parse_to_python.hpp"
#include "py_ref.hpp"

namespace kivo::py {

// Block values as Python objects: each block text is read in one pass of the document parser,
// whose top-level values are the entries. Key strings and the reader's buffers serve every
// record. A failure of Python (out of memory, the only one possible here) is thrown as
// std::bad_alloc.
class PythonBlockValues final : public BlockValues {
 public:
  void parse(std::string_view block, std::vector<std::string_view>& keys) override;
  ScalarView scalar(std::size_t entry) const override;
  // Entry `entry` of the last block, a new reference.
  PyObject* value(std::size_t entry) const {
    return Py_NewRef(reader_.entries()[entry].value.get());
  }

 private:
  FragmentReader reader_;
};

class FieldKeyCache {
 public:
  FieldKeyCache() = default;
  FieldKeyCache(const FieldKeyCache&) = delete;
  FieldKeyCache& operator=(const FieldKeyCache&) = delete;
  ~FieldKeyCache() = default;

  // The dict of record `index` of a parsed document; new reference or nullptr with an error.
  PyObject* record_dict(const KivolDocument& document, std::size_t index);
  // The same for a record a reader has just filled; its block values are trees, or entries of
  // `block_values()` when the reader was given that.
  PyObject* record_dict(const RecordSlots& record, const std::vector<FieldList>& lists);

  BlockValues* block_values() { return &blocks_; }

 private:
  struct FieldNames {
    std::vector<PyRef> names;  // interned, one per declared field
    // Every name with None: a record dict starts as its copy, which takes over the key table
    // in one step instead of inserting each key anew.
    PyRef blank;
  };

  // The names of `lists[field_list]`, made on first use; nullptr with an error set.
  const FieldNames* names(const std::vector<FieldList>& lists, std::size_t field_list);

  // Names per field list, filled on first use; empty until then.
  std::vector<FieldNames> keys_;
  PythonBlockValues blocks_;
};

}  // namespace kivo::py
