// What one parse of KIVO text produces besides the value tree: directives, includes, package
// uses and the per-key metadata (markers, arguments, type hint, constraints) of active documents.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "value.hpp"

namespace kivo {

// The record read from a constraint bracket such as [min:0, max:150, required].
struct Constraints {
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::string> type;
  std::optional<std::string> pattern;
  std::optional<std::vector<std::string>> enum_values;
  bool required = false;
  bool readonly = false;

  bool operator==(const Constraints&) const = default;
};

// What one key line declared besides its value.
struct Meta {
  std::vector<std::string> markers;
  std::vector<std::string> args;
  std::optional<std::string> type_hint;
  std::optional<Constraints> constraints;

  bool operator==(const Meta&) const = default;
};

struct UseDirective {
  std::string package;
  std::string alias;
  bool operator==(const UseDirective&) const = default;
};

struct IncludeDirective {
  std::string path;
  std::string alias;
  bool operator==(const IncludeDirective&) const = default;
};

// Outer key: dotted path of the object holding the key ("" for the top level); inner key: the key.
using Metadata = Map<Map<Meta>>;

struct ParseResult {
  std::vector<IncludeDirective> includes;
  std::vector<UseDirective> uses;
  Value root = Value(Object{});
  Metadata metadata;
  bool active = false;
  bool lock = false;
  bool tool = false;
  bool schema = false;
  bool llm = false;
};

}  // namespace kivo
