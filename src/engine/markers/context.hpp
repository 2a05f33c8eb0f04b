// What every marker step sees of the key it works on, and how steps read their arguments from the
// marker chain.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/document_walk.hpp"
#include "kivo/document.hpp"
#include "kivo/value.hpp"

namespace kivo {

// Whether the chain goes on after a step.
enum class StepResult { Next, EndChain };

// `map` is the object that holds `key` and the only thing steps write. `root` is the whole live
// document (it contains `map`): never keep a pointer into it across a write to `map`.
struct MarkerContext {
  Object& map;
  std::string_view key;
  const Meta& meta;
  const DocumentWalk& doc;
  std::string_view path;  // dotted path of `map`, "" at the top level
  // Where `key` stood in `map` when the chain began. Steps add and remove no keys, so it stays
  // there; PERF: the key's value is reached by position rather than by hashing its name again.
  std::size_t slot;
  // Set when a write was refused because the run is out of budget or interrupted; the key then
  // holds the budget error and the chain ends.
  bool refused = false;

  const Value& root() const { return doc.root; }
  const Metadata& metadata() const { return doc.metadata; }
  RunState& run() const { return doc.run; }
  const DocumentFrame& frame() const { return doc.frame; }

  // The key's current value, looked up afresh; nullptr when absent.
  Value* value() const;
  // Inserts or replaces the key's value, charged to the run's output budget.
  void set(Value value);
  // Stores a value whose memory the run has charged already.
  void set_charged(Value value);
  // Stores `value` under the key, charged already.
  void store(Value value);
  // Stores a copy of `source`, a value found at `full_path` in this document: measured before it
  // is copied, and with the document's secret keys inside it made secret.
  void set_copy(const Value& source, std::string_view full_path);
  // Stores the budget error and ends the chain: for steps that stop building a text that would
  // not fit (`run().output.text_room()`).
  void refuse();

  // Whether the chain holds `name`.
  bool has(std::string_view name) const;
  // The `n`-th entry (0-based) after the first entry equal to `name`.
  std::optional<std::string_view> arg(std::string_view name, std::size_t n = 0) const;
  // Every entry after the first `name`, joined with ":"; nullopt when nothing follows.
  std::optional<std::string> rest_after(std::string_view name) const;
  // The reading of a text that `env` and `default` store: a String under the hint "string",
  // otherwise `cast_primitive`.
  Value typed_text(std::string_view text) const;
};

// A value found by a reference and the full key path it was found at.
struct Reference {
  const Value* value = nullptr;
  std::string full_path;
};

// The dotted path in the document, else the sibling of that exact name in `map`; `value` is
// nullptr when neither exists.
Reference find_reference(const MarkerContext& ctx, std::string_view path);

}  // namespace kivo
