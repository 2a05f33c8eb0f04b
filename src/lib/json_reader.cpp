// JSON text to a value tree through RapidJSON's SAX reader (iterative, so nesting costs no stack;
// numbers handed over as text and typed here).

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

// RapidJSON 1.1 keeps its parse stack as a null pointer until first use, and its capacity check
// adds an offset to that null pointer. The arithmetic is harmless, but clang's sanitizer aborts on
// it, so the check is switched off for RapidJSON's functions only.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include "kivo/kivo.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

constexpr char kDepthError[] = "recursion limit exceeded";
constexpr char kSurrogateError[] = "The surrogate pair in string is invalid.";
constexpr char kTooBigError[] = "Number too big to be stored in double.";

// Builds the tree with an explicit stack of open containers; the reader guarantees that events
// arrive well nested.
class TreeBuilder {
 public:
  TreeBuilder(bool may_escape_surrogates, JsonReadOptions options)
      : check_escapes_(may_escape_surrogates), options_(options) {}

  const char* failure = nullptr;  // our own description when a handler refuses
  Value root;

  bool Null() { return add(Value()); }
  bool Bool(bool b) { return add(Value(b)); }
  // Never called with kParseNumbersAsStringsFlag, but the handler concept needs them.
  bool Int(int i) { return add(Value(i)); }
  bool Uint(unsigned u) { return add(Value(std::int64_t{u})); }
  bool Int64(std::int64_t i) { return add(Value(i)); }
  bool Uint64(std::uint64_t u) { return add(Value(static_cast<double>(u))); }
  bool Double(double d) { return add(Value(d)); }

  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    const char* end = str + length;
    if (std::find_if(str, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      std::int64_t i = 0;
      const auto r = std::from_chars(str, end, i);
      if (r.ec == std::errc() && r.ptr == end) {
        if (i == 0 && *str == '-' && options_.negative_zero_as_float) return add(Value(-0.0));
        return add(Value(i));
      }
    }
    double d = 0;
    const auto r = std::from_chars(str, end, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (decimal_overflows({str, length})) {
        failure = kTooBigError;
        return false;
      }
      d = *str == '-' ? -0.0 : 0.0;  // underflow reads as zero, as the reader itself would
    }
    return add(Value(d));
  }

  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (!valid_escapes(str, length)) return false;
    return add(Value(std::string(str, length)));
  }

  bool Key(const char* str, rapidjson::SizeType length, bool) {
    if (!valid_escapes(str, length)) return false;
    stack_.back().key.assign(str, length);
    return true;
  }

  bool StartObject() { return open(Value(Object{})); }
  bool StartArray() { return open(Value(Array{})); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  struct Frame {
    Value container;
    std::string key;  // pending member name of an object
  };
  std::vector<Frame> stack_;
  bool check_escapes_;  // false when the text holds no backslash-u escape, so no string needs it
  JsonReadOptions options_;

  bool open(Value container) {
    if (stack_.size() >= MAX_JSON_READ_DEPTH) {
      failure = kDepthError;
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }

  bool close() {
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    return add(std::move(done));
  }

  // Out of line: inlined into every reader event, GCC 12 reports false "maybe uninitialized"
  // warnings on the moved variant.
  [[gnu::noinline]] bool add(Value&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (Array* array = top.container.if_array()) {
      array->push_back(std::move(value));
    } else {
      top.container.as_object().insert_or_assign(std::move(top.key), std::move(value));
    }
    return true;
  }

  // The reader validates the input bytes, but a lone low surrogate escape (\udc00) is still
  // encoded into the string as an invalid UTF-8 sequence (ED B0..BF xx); refuse it.
  bool valid_escapes(const char* str, rapidjson::SizeType length) {
    if (!check_escapes_) return true;
    const char* end = str + length;
    for (const char* p = str; (p = static_cast<const char*>(std::memchr(p, '\xED', end - p)));
         ++p) {
      if (p + 1 != end && static_cast<unsigned char>(p[1]) >= 0xA0) {
        failure = kSurrogateError;
        return false;
      }
    }
    return true;
  }
};

JsonError error_at(std::string_view text, std::size_t offset, std::string_view description) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string message(description);
  message += " at line ";
  message += std::to_string(line);
  message += " column ";
  message += std::to_string(offset - line_start + 1);
  return JsonError{std::move(message)};
}

}  // namespace

std::variant<Value, JsonError> read_json(std::string_view text, JsonReadOptions options) {
  TreeBuilder builder(text.find("\\u") != std::string_view::npos, options);
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag;
  const rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, builder);
  if (!ok) {
    const char* description =
        builder.failure ? builder.failure : rapidjson::GetParseError_En(ok.Code());
    return error_at(text, ok.Offset(), description);
  }
  // The stream reports a NUL byte as its end, so text after an embedded NUL is still unread.
  if (stream.Tell() != text.size()) {
    return error_at(text, stream.Tell(),
                    rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
  }
  return std::move(builder.root);
}

}  // namespace kivo
