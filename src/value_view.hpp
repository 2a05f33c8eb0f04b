// `Value` trees read through the interface that the KIVO writer and the image encoder walk: a
// node is a `const Value*`.
#pragma once

#include <cstdint>
#include <string_view>

#include "kivo/value.hpp"

namespace kivo {

struct ValueView {
  using Node = const Value*;

  static Tag tag(Node value) { return value->tag(); }
  static std::string_view text(Node value) { return value->as_string(); }
  static std::int64_t integer(Node value) { return value->as_int(); }
  static double real(Node value) { return value->as_float(); }
  static bool boolean(Node value) { return value->as_bool(); }
  static std::size_t size(Node value) {
    return value->is_object() ? value->as_object().size() : value->as_array().size();
  }

  template <class F>
  static void for_each_element(Node value, F&& f) {
    for (const Value& element : value->as_array()) f(&element);
  }

  template <class F>
  static void for_each_entry(Node value, F&& f) {
    for (const auto& [key, child] : value->as_object()) f(std::string_view(key), &child);
  }

  static void skipped(Node) {}
};

}  // namespace kivo
