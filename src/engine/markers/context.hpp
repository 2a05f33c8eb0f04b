// What every marker step sees of the key it works on, and how steps read their arguments from the
// marker chain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document.hpp"
#include "engine/options.hpp"
#include "value.hpp"

namespace kivo {

// Whether the chain goes on after a step.
enum class StepResult { Next, EndChain };

// `map` is the object that holds `key` and the only thing steps write. `root` is the whole live
// document (it contains `map`): never keep a pointer into it across a write to `map`.
struct MarkerContext {
  Object& map;
  std::string_view key;
  const Meta& meta;
  const Value& root;
  const Options& options;
  std::string_view path;  // dotted path of `map`, "" at the top level
  const Metadata& metadata;

  // The key's current value, looked up afresh; nullptr when absent.
  Value* value() const;
  // Inserts or replaces the key's value; dropped once the run has written its budget.
  void set(Value value) const;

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

// A value found by a reference: the dotted path in the document, else the sibling of that exact
// name in `map`; nullptr when neither exists.
const Value* find_reference(const MarkerContext& ctx, std::string_view path);

}  // namespace kivo
