// The document parser writing Python objects directly: `parse` and `load` build their dict
// without an intermediate value tree (no second pass, no tree to allocate and free).
#include "parse_to_python.hpp"

#include <utility>

#include "conversion.hpp"
#include "errors.hpp"
#include "kivo/kivo.hpp"
#include "kivo/tree_builder.hpp"
#include "limit_report.hpp"
#include "py_ref.hpp"

namespace kivo::py {

namespace {

// Raised from a tree operation when Python failed (out of memory); the Python error is set.
struct PythonErrorSet {};

// A new reference, checked.
PyObject* checked(PyObject* object) {
  if (object == nullptr) throw PythonErrorSet{};
  return object;
}

// Stores parsed values into Python dicts and lists. Objects are borrowed references owned by
// their parents; the root is owned here until it is handed out.
class PythonTree {
 public:
  using ObjectRef = PyObject*;  // a dict
  using ArrayRef = PyObject*;   // a list

  // The key of an open list as a str, made once per list, and the list once found in its holder:
  // later items are appended without a dict lookup until a replacement may have freed it.
  struct ListKey {
    PyRef key;
    PyObject* holder = nullptr;
    PyObject* items = nullptr;
  };

  explicit PythonTree(ToPython& converter) : converter_(converter), root_(checked(PyDict_New())) {}
  // A tree whose top-level values go to `top` instead of a root dict.
  PythonTree(ToPython& converter, TopLevelEntries& top) : converter_(converter), top_(&top) {}

  // With `top`, the root's handle is a tag standing for it: compared, never used as a dict.
  ObjectRef root() const { return top_ ? top_tag() : root_.get(); }
  PyObject* release_root() { return root_.release(); }

  // `value` is a `Value` or a `ScalarView`. A store that leaves the dict's size as it was
  // replaced a value.
  template <class V>
  ObjectRef store(ObjectRef holder, std::string_view key, const V& value, bool* replaced) {
    if (is_top(holder)) {
      PyRef stored(checked(convert(value)));
      PyObject* object = PyDict_CheckExact(stored.get()) ? stored.get() : nullptr;
      *replaced = top_->store(key, std::move(stored));
      return object;
    }
    const PyRef name(checked(converter_.key_str(key)));
    const PyRef stored(checked(convert(value)));
    const Py_ssize_t size = PyDict_GET_SIZE(holder);
    if (PyDict_SetItem(holder, name.get(), stored.get()) < 0) throw PythonErrorSet{};
    *replaced = PyDict_GET_SIZE(holder) == size;
    return PyDict_CheckExact(stored.get()) ? stored.get() : nullptr;
  }

  ListKey list_key(std::string_view key) {
    return ListKey{PyRef(checked(converter_.key_str(key)))};
  }

  void forget_objects(ListKey& lookup) const { lookup.items = nullptr; }

  ArrayRef list_in_holder(ObjectRef holder, std::string_view key, ListKey& lookup) {
    if (lookup.items != nullptr && lookup.holder == holder) return lookup.items;
    PyObject* found = is_top(holder) ? top_value(key) : lookup_value(holder, lookup);
    if (found == nullptr) {
      PyRef list(checked(PyList_New(0)));
      found = list.get();
      if (is_top(holder)) {
        top_->store(key, std::move(list));
      } else if (PyDict_SetItem(holder, lookup.key.get(), list.get()) < 0) {
        throw PythonErrorSet{};
      }
    } else if (!PyList_CheckExact(found)) {
      return nullptr;
    }
    lookup.holder = holder;
    lookup.items = found;
    return found;
  }

  std::size_t size(ArrayRef items) const {
    return static_cast<std::size_t>(PyList_GET_SIZE(items));
  }

  void append(ArrayRef items, const ScalarView& value) {
    const PyRef item(checked(scalar_to_py(value)));
    if (PyList_Append(items, item.get()) < 0) throw PythonErrorSet{};
  }

  template <class V>
  ObjectRef append_entry(ArrayRef items, std::string_view key, const V& value) {
    const PyRef entry(checked(PyDict_New()));
    const PyRef name(checked(converter_.key_str(key)));
    const PyRef stored(checked(convert(value)));
    if (PyDict_SetItem(entry.get(), name.get(), stored.get()) < 0 ||
        PyList_Append(items, entry.get()) < 0) {
      throw PythonErrorSet{};
    }
    return entry.get();
  }

  ObjectRef item_object(ObjectRef parent, std::string_view key, ListKey& lookup,
                        std::size_t index) {
    if (parent == nullptr) return nullptr;
    PyObject* items = is_top(parent) ? top_value(key) : lookup_value(parent, lookup);
    if (items == nullptr || !PyList_CheckExact(items) ||
        index >= static_cast<std::size_t>(PyList_GET_SIZE(items))) {
      return nullptr;
    }
    PyObject* item = PyList_GET_ITEM(items, static_cast<Py_ssize_t>(index));
    return PyDict_CheckExact(item) ? item : nullptr;
  }

 private:
  // The parser hands over scalars, empty containers by their tag, and block text.
  static PyObject* convert(const ScalarView& value) {
    if (value.tag == Tag::Object) return PyDict_New();
    if (value.tag == Tag::Array) return PyList_New(0);
    return scalar_to_py(value);
  }
  PyObject* convert(const Value& value) { return converter_.value(value, 0); }

  PyObject* top_tag() const { return reinterpret_cast<PyObject*>(top_); }
  bool is_top(ObjectRef object) const { return top_ != nullptr && object == top_tag(); }

  // The value under `key` in the top-level entries, or null.
  PyObject* top_value(std::string_view key) const {
    const TopLevelEntries::Entry* entry = top_->find(key);
    return entry != nullptr ? entry->value.get() : nullptr;
  }

  // The value under the list's key in `dict`, or null.
  static PyObject* lookup_value(PyObject* dict, const ListKey& lookup) {
    PyObject* found = PyDict_GetItemWithError(dict, lookup.key.get());
    if (found == nullptr && PyErr_Occurred()) throw PythonErrorSet{};
    return found;
  }

  ToPython& converter_;  // caches key strings
  PyRef root_;           // the root dict, unless the top-level values go to `top_`
  TopLevelEntries* top_ = nullptr;
};

// Deletes the keys of `dict` that start with "_"; -1 with the Python error set on failure.
int drop_private_keys(PyObject* dict) {
  PyObject *key, *item;
  Py_ssize_t pos = 0;
  PyRef doomed;
  while (PyDict_Next(dict, &pos, &key, &item)) {
    if (PyUnicode_GET_LENGTH(key) == 0 || PyUnicode_READ_CHAR(key, 0) != '_') continue;
    if (!doomed) doomed.reset(PyList_New(0));
    if (!doomed || PyList_Append(doomed.get(), key) < 0) return -1;
  }
  if (!doomed) return 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(doomed.get()); ++i) {
    if (PyDict_DelItem(dict, PyList_GET_ITEM(doomed.get(), i)) < 0) return -1;
  }
  return 0;
}

}  // namespace

PyObject* parse_to_dict(std::string_view text) {
  const CollectionPause pause;
  try {
    // About one distinct key per 32 bytes: keys repeat in most documents, and a small document
    // should not set up and release a cache made for a large one.
    ToPython converter(text.size() / 32);
    PythonTree tree(converter);
    ParseResult directives;  // its value tree stays empty: the values went to `tree`
    parse_into(text, true, tree, directives);
    if (!report_limits(directives)) return nullptr;
    return tree.release_root();
  } catch (const PythonErrorSet&) {
    return nullptr;
  }
}

PyObject* parse_unresolved_to_dict(std::string_view text, bool* needs_resolution) {
  const CollectionPause pause;
  try {
    ToPython converter(text.size() / 32);
    PythonTree tree(converter);
    ParseResult result;
    parse_into(text, true, tree, result);
    if (result.active &&
        (!result.metadata.empty() || !result.includes.empty() || !result.uses.empty())) {
      *needs_resolution = true;
      return nullptr;
    }
    if (!report_limits(result)) return nullptr;
    PyRef root(tree.release_root());
    // What resolution still does to such a document: top-level keys starting with "_" go.
    if (result.active && drop_private_keys(root.get()) < 0) return nullptr;
    return root.release();
  } catch (const PythonErrorSet&) {
    return nullptr;
  }
}

TopLevelEntries::Entry* TopLevelEntries::find(std::string_view key) {
  if (entries_.size() <= kScanned) {
    for (Entry& entry : entries_) {
      if (entry.key == key) return &entry;
    }
    return nullptr;
  }
  const auto found = index_.find(key);
  return found != index_.end() ? &entries_[found->second] : nullptr;
}

bool TopLevelEntries::store(std::string_view key, PyRef value) {
  if (Entry* entry = find(key)) {
    entry->value = std::move(value);
    return true;
  }
  entries_.push_back({key, std::move(value)});
  if (entries_.size() == kScanned + 1) {
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
  } else if (entries_.size() > kScanned + 1) {
    index_.emplace(key, entries_.size() - 1);
  }
  return false;
}

void TopLevelEntries::clear() {
  // A block with many keys leaves room for them behind: much of it is given back, so that a
  // reader holds no more than a small block needs once such a block has passed.
  if (entries_.capacity() > kKeptRoom) {
    entries_ = std::vector<Entry>();
  } else {
    entries_.clear();
  }
  if (index_.empty()) return;
  if (index_.bucket_count() > kKeptRoom) {
    index_ = {};
  } else {
    index_.clear();
  }
}

bool FragmentReader::read(std::string_view text) {
  top_.clear();  // the last values live on in the records that hold them
  scratch_.limits.clear();
  try {
    PythonTree tree(converter_, top_);
    parse_into(text, false, tree, scratch_);
    return true;
  } catch (const PythonErrorSet&) {
    top_.clear();
    return false;
  }
}

PyObject* parse_to_json_str(std::string_view text) {
  ParseResult result;
  const std::string json = document_to_json(text, result);
  if (!report_limits(result)) return nullptr;
  return to_py_str(json);
}

}  // namespace kivo::py
