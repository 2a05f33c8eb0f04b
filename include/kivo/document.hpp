// What one parse of KIVO text produces besides the value tree: directives, includes, package
// uses and the per-key metadata (markers, arguments, type hint, constraints) of active documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo/value.hpp"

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

// An optional value kept out of line, with the value semantics of `std::optional` (copies copy
// the value, equality compares it). PERF: for a large member that is rarely present, so that the
// records holding it stay small to store and to move.
template <class T>
class OutOfLine {
 public:
  OutOfLine() = default;
  OutOfLine(std::nullopt_t) noexcept {}
  OutOfLine(T value) : value_(std::make_unique<T>(std::move(value))) {}
  OutOfLine(const OutOfLine& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OutOfLine(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OutOfLine& operator=(OutOfLine&&) noexcept = default;
  ~OutOfLine() = default;

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }

  friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }

 private:
  std::unique_ptr<T> value_;
};

// What one key line declared besides its value.
struct Meta {
  std::vector<std::string> markers;
  std::vector<std::string> args;
  std::optional<std::string> type_hint;
  OutOfLine<Constraints> constraints;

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

// The parser's structural limits. A document that reaches one still parses: what lies beyond the
// limit is left out or moved up, and the parse result says where that first happened.
enum class LimitKind : std::uint8_t {
  Nesting,     // levels below MAX_NESTING_DEPTH: deeper keys are stored in the deepest open object
  ListItems,   // items of one list beyond MAX_LIST_ITEMS are dropped
  BlockBytes,  // text of one block beyond MAX_BLOCK_BYTES is cut
  Markers,     // names of one marker chain beyond MAX_MARKERS are dropped
  EnumValues,  // pieces of one enum constraint beyond MAX_ENUM_VALUES are dropped
  Includes,    // "!include" lines beyond MAX_INCLUDES are not recorded
  MetadataBytes,  // keys get no metadata once their paths exceed MAX_META_PATH_BYTES
};

struct LimitHit {
  LimitKind kind;
  std::size_t line;  // 1-based
  bool operator==(const LimitHit&) const = default;
};

struct ParseResult {
  // Set when the whole input was refused (over the size or line limit); everything else is then
  // empty.
  std::optional<std::string> refused;
  // The first line where each structural limit was reached, in document order.
  std::vector<LimitHit> limits;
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
