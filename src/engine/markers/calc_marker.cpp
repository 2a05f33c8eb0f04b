// The calc step: names of numeric keys in the expression are replaced by their numbers, then the
// text is evaluated by the safe calculator.
#include <string>

#include "calc/safe_calc.hpp"
#include "engine/markers/steps.hpp"
#include "engine/typed_values.hpp"
#include "engine/value_paths.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

// Longest expression accepted, and longest text after names were replaced by numbers.
constexpr std::size_t MAX_EXPRESSION_BYTES = 4096;
constexpr std::size_t MAX_RESOLVED_BYTES = 65536;

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Bytes that may form a name: ASCII word bytes, and non-ASCII bytes, which never separate words.
bool is_name_byte(unsigned char c) {
  return is_word_byte(c) || c >= 0x80;
}

const Value* numeric_member(const Object& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !(it->second.is_int() || it->second.is_float())) return nullptr;
  return &it->second;
}

double as_double(const Value& v) {
  return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
}

std::string too_long() {
  return "CALC_ERR: resolved expression too long (max " + std::to_string(MAX_RESOLVED_BYTES) +
         " bytes)";
}

// Replaces every whole name that a numeric top-level key (first) or a numeric sibling other than
// the key itself (second) holds. One pass over the text: each name is looked up once, so the
// cost does not grow with the size of the document. Secret keys are never substituted: the
// result would show their value.
std::optional<std::string> substitute_names(std::string_view text, const MarkerContext& ctx) {
  const Object* root = ctx.root().if_object();
  const SecretKeys& secrets = ctx.doc.secrets;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_name_byte(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_name_byte(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view name = text.substr(i, end - i);
    const Value* number = root ? numeric_member(*root, name) : nullptr;
    if (number != nullptr && secrets.contains(name)) number = nullptr;
    if (number == nullptr && name != ctx.key) {
      number = numeric_member(ctx.map, name);
      if (number != nullptr && !secrets.empty() &&
          secrets.contains(full_key_path(ctx.path, name))) {
        number = nullptr;
      }
    }
    if (number != nullptr) {
      append_number(out, as_double(*number));
    } else {
      out += name;
    }
    if (out.size() > MAX_RESOLVED_BYTES) return std::nullopt;
    i = end;
  }
  return out;
}

// Replaces dotted names ("server.port") that lead to numbers in the document.
std::optional<std::string> substitute_paths(std::string_view text, const Value& root,
                                            const SecretKeys& secrets) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_byte(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
    } else {
      std::size_t end = i;
      bool dotted = false;
      while (end < text.size() &&
             (is_word_byte(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
        dotted |= text[end] == '.';
        ++end;
      }
      const std::string_view run = text.substr(i, end - i);
      const Value* found = dotted ? deep_find(root, run) : nullptr;
      if (found != nullptr && (found->is_int() || found->is_float()) && !secrets.contains(run)) {
        append_number(out, as_double(*found));
      } else {
        out += run;
      }
      i = end;
    }
    if (out.size() > MAX_RESOLVED_BYTES) return std::nullopt;
  }
  return out;
}

}  // namespace

Value calc_result(const CalcResult& result) {
  if (const double* x = std::get_if<double>(&result)) return number_value(*x);
  return Value("CALC_ERR: " + std::get<std::string>(result));
}

StepResult step_calc(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_string()) return StepResult::Next;
  const std::string& text = value->as_string();
  if (text.size() > MAX_EXPRESSION_BYTES) {
    ctx.set(Value("CALC_ERR: expression too long (" + std::to_string(text.size()) + " chars, max " +
                  std::to_string(MAX_EXPRESSION_BYTES) + ")"));
    return StepResult::EndChain;
  }
  auto named = substitute_names(text, ctx);
  if (!named) {
    ctx.set(Value(too_long()));
    return StepResult::EndChain;
  }
  auto resolved = substitute_paths(*named, ctx.root(), ctx.doc.secrets);
  if (!resolved) {
    ctx.set(Value(too_long()));
    return StepResult::EndChain;
  }
  ctx.set(calc_result(safe_calc(*resolved)));
  return StepResult::Next;
}

}  // namespace kivo
