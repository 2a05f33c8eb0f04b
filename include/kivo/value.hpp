// The value tree every part of the system exchanges: a tagged union of eight alternatives.
//
// Objects keep insertion order (a repeated key replaces its value in place), so documents come
// back in the order they were written. Nothing may rely on that order: every output that must be
// stable sorts keys itself (see `sorted_keys`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tsl/ordered_map.h>

namespace kivo {

// Tag numbers are the order in which JSON input tries the alternatives; the binary image has
// tag numbers of its own.
enum class Tag : std::uint8_t { String, Int, Float, Bool, Null, Array, Object, Secret };

// Hash of object keys, keyed with a per-process random seed (taken from the operating system when
// the library is loaded) so that crafted documents cannot force collisions.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept;
};

struct KeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

class Value;

// An insertion-ordered map from key text to T.
template <class T>
using Map =
    tsl::ordered_map<std::string, T, KeyHash, KeyEqual, std::allocator<std::pair<std::string, T>>,
                     std::vector<std::pair<std::string, T>>>;

using Array = std::vector<Value>;
using Object = Map<Value>;

// Text that must never be shown: Python, the KIVO serializer and JSON show "[SECRET]".
struct Secret {
  std::string text;
};

inline constexpr std::string_view kSecretRedaction = "[SECRET]";

class Value {
 public:
  Value() noexcept : v_(nullptr) {}  // Null
  Value(std::nullptr_t) noexcept : v_(nullptr) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::int64_t i) noexcept : v_(i) {}
  Value(int i) noexcept : v_(std::int64_t{i}) {}
  Value(double f) noexcept : v_(f) {}
  Value(bool b) noexcept : v_(b) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o);
  Value(Secret s) noexcept : v_(std::move(s)) {}

  Value(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  Tag tag() const noexcept { return static_cast<Tag>(v_.index()); }
  bool is_string() const noexcept { return tag() == Tag::String; }
  bool is_int() const noexcept { return tag() == Tag::Int; }
  bool is_float() const noexcept { return tag() == Tag::Float; }
  bool is_bool() const noexcept { return tag() == Tag::Bool; }
  bool is_null() const noexcept { return tag() == Tag::Null; }
  bool is_array() const noexcept { return tag() == Tag::Array; }
  bool is_object() const noexcept { return tag() == Tag::Object; }
  bool is_secret() const noexcept { return tag() == Tag::Secret; }

  // Unchecked accessors: the caller has tested the tag.
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  bool as_bool() const { return std::get<bool>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return *std::get<ObjectBox>(v_); }
  Object& as_object() { return *std::get<ObjectBox>(v_); }
  const Secret& as_secret() const { return std::get<Secret>(v_); }

  // Checked accessors: nullptr when the value is of another kind.
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  const Object* if_object() const;
  Object* if_object();

 private:
  using ObjectBox = std::unique_ptr<Object>;

  // Whether freeing this value frees other values (a non-empty array or object).
  bool has_children() const noexcept;
  // Frees this value's subtree with a heap stack instead of recursion; leaves it Null.
  void free_iteratively() noexcept;

  std::variant<std::string, std::int64_t, double, bool, std::nullptr_t, Array, ObjectBox, Secret>
      v_;
};

// Equality of the value model: tags must match; floats compare as IEEE doubles (NaN is never
// equal, 0.0 equals -0.0); arrays element-wise in order; objects by key set and values.
bool operator==(const Value& a, const Value& b);

// Keys of an object in ascending byte-wise order (pointers into the object).
std::vector<const std::pair<std::string, Value>*> sorted_entries(const Object& object);

}  // namespace kivo
