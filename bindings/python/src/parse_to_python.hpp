// KIVO text straight to Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <unordered_map>
#include <vector>

#include "conversion.hpp"
#include "kivo/document.hpp"
#include "py_ref.hpp"

namespace kivo::py {

// The root dict of `text` parsed with directives and without resolution: what `value_to_py` of
// `parse_with(text, true).root` gives, built in one pass. New reference, or nullptr with the
// Python error set (ValueError for a refused text); reports the limits reached.
PyObject* parse_to_dict(std::string_view text);
// The root dict of an active document that `may_need_resolution` passed, built in one pass: what
// resolving it gives. Sets `*needs_resolution` and returns nullptr without an error or a limit
// report when the parse shows that it needs the resolver after all.
PyObject* parse_unresolved_to_dict(std::string_view text, bool* needs_resolution);
// Its canonical JSON as a str, written without a value tree; errors and limits as above.
PyObject* parse_to_json_str(std::string_view text);

// The top-level entries of a fragment: key views and values, with no root dict around them.
class TopLevelEntries {
 public:
  struct Entry {
    std::string_view key;
    PyRef value;
  };

  const std::vector<Entry>& entries() const { return entries_; }
  // The entry under `key`, or null.
  Entry* find(std::string_view key);
  // Stores `value` under `key`; whether it replaced an earlier value.
  bool store(std::string_view key, PyRef value);
  void clear();

 private:
  // Found by a scan up to this many entries, through `index_` beyond (a block may hold many).
  static constexpr std::size_t kScanned = 8;
  // Entries and index buckets kept from block to block; more are released.
  static constexpr std::size_t kKeptRoom = 1024;

  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t, KeyHash, KeyEqual> index_;
};

// Reads fragments parsed without directives (KIVOL record blocks) one after another, keeping what
// serves the next one: key strings, entry storage and the parse result's buffers.
class FragmentReader {
 public:
  // The top-level entries of `text`, each key once, with the values that `value_to_py` of
  // `parse_with(text, false).root` holds under them; keys view `text`. Valid until the next
  // read. False with the Python error set.
  bool read(std::string_view text);
  const std::vector<TopLevelEntries::Entry>& entries() const { return top_.entries(); }

 private:
  ToPython converter_;   // key strings of nested objects, cached across fragments
  TopLevelEntries top_;  // the last fragment's entries
  ParseResult scratch_;  // no directives and no limit reports: only the values count
};

}  // namespace kivo::py
