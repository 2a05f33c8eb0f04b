// Shared helpers of the engine tests: readable values in failure messages, and a scratch
// directory per test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/resolve.hpp"
#include "engine/value_paths.hpp"
#include "engine/value_text.hpp"
#include "kivo/options.hpp"
#include "kivo/parser.hpp"
#include "kivo/value.hpp"
#include "number_text.hpp"

namespace kivo {

// gtest prints values through this: tags are visible ("7" vs "\"7\"").
inline void PrintTo(const Value& value, std::ostream* os) {
  switch (value.tag()) {
    case Tag::String:
      *os << '"' << value.as_string() << '"';
      break;
    case Tag::Secret:
      *os << "secret(\"" << value.as_secret().text << "\")";
      break;
    case Tag::Float:
      *os << format_number(value.as_float()) << 'f';
      break;
    case Tag::Array: {
      *os << '[';
      for (const Value& item : value.as_array()) {
        PrintTo(item, os);
        *os << ',';
      }
      *os << ']';
      break;
    }
    case Tag::Object: {
      *os << '{';
      for (const auto* entry : sorted_entries(value.as_object())) {
        *os << entry->first << ':';
        PrintTo(entry->second, os);
        *os << ',';
      }
      *os << '}';
      break;
    }
    default:
      *os << value_to_string(value);
  }
}

namespace testing_support {

// The root of `text` parsed and resolved.
inline Object resolved(std::string_view text, const Options& options = {}) {
  ParseResult result = parse_with(text, true);
  resolve(result, options);
  return result.root.as_object();
}

// The value at a dotted path, or the text "<missing>".
inline Value at(const Object& root, std::string_view path) {
  if (auto v = deep_get(Value(root), path)) return *v;
  return Value("<missing>");
}

// One document and the value expected at one path once it is resolved.
struct Case {
  std::string document;
  std::string key;
  Value expected;
};

inline void expect_cases(const std::vector<Case>& cases, const Options& options = {}) {
  for (const auto& c : cases) {
    EXPECT_EQ(at(resolved(c.document, options), c.key), c.expected) << c.document;
  }
}

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("kivo_engine_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << text;
  }
  Options options() const {
    Options o;
    o.base_path = path_.string();
    return o;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
}  // namespace kivo
