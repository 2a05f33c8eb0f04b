// Where a document's `secret` keys are, so that nothing computed from the document shows their
// text: a key is secret from the start of the walk, not only once its own chain has run, because
// other keys may read it before that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kivo/document.hpp"
#include "kivo/value.hpp"

namespace kivo {

class SecretKeys {
 public:
  // Collected by the walk over the metadata that builds the validation tables: `add` for each
  // key, then `finish` once.
  void add(std::string_view object_path, std::string_view key, const Meta& meta);
  void finish();

  bool empty() const { return paths_.empty(); }
  // Whether the key at `full_path` (its object path and the key joined by ".") is secret.
  bool contains(std::string_view full_path) const;
  // Turns `copy`, a copy of the value at `full_path`, into a Secret when that key is secret, and
  // every secret key inside it into a Secret of its text.
  void redact(Value& copy, std::string_view full_path) const;

 private:
  std::vector<std::string> paths_;  // sorted
};

// A key path joined the way metadata paths are: `object_path` "." `key`, or `key` at the top.
std::string full_key_path(std::string_view object_path, std::string_view key);

// What the `secret` step makes of a value: a Secret of its text form (a Secret stays as it is).
Value to_secret(const Value& value);

}  // namespace kivo
