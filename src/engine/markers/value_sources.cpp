// Steps that take a key's value from elsewhere: the environment, the chain itself, another place
// in the document, or a rate-limited reference; and the step that hides a value as a secret.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "calc/safe_calc.hpp"
#include "engine/markers/steps.hpp"
#include "engine/secrets.hpp"
#include "engine/spam_table.hpp"
#include "engine/typed_values.hpp"
#include "engine/value_paths.hpp"
#include "engine/value_text.hpp"
#include "kivo/utf8.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

// A name containing NUL is refused, because `c_str` would cut it short. Values that are not valid
// UTF-8 count as unset.
std::optional<std::string> process_env(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

// The string value is the variable name. When the run's settings carry an env map, only that map
// is searched. An empty variable counts as missing, and then the chain text after "default"
// applies; without it the value becomes null.
StepResult step_env(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_string()) return StepResult::Next;
  std::optional<std::string> found;
  if (const auto& env = ctx.run().settings.env) {
    auto it = env->find(value->as_string());
    if (it != env->end()) found = it->second;
  } else {
    found = process_env(value->as_string());
  }
  if (found && !found->empty()) {
    ctx.set(ctx.typed_text(*found));
  } else if (auto fallback = ctx.rest_after("default")) {
    ctx.set(ctx.typed_text(*fallback));
  } else {
    ctx.set(Value());
  }
  return StepResult::Next;
}

StepResult step_default(MarkerContext& ctx) {
  // With "env" in the chain, its step already applied the default, so this step does nothing.
  if (ctx.has("env")) return StepResult::Next;
  const Value* value = ctx.value();
  const bool empty =
      value == nullptr || value->is_null() || (value->is_string() && value->as_string().empty());
  if (!empty) return StepResult::Next;
  if (auto text = ctx.rest_after("default")) ctx.set(ctx.typed_text(*text));
  return StepResult::Next;
}

// The string value is a reference path. A number found there, when it is not a secret, can be
// computed with: with the referenced value 10 and a calc tail of "* 2", the expression "10 * 2"
// goes to `safe_calc`. In every other case the found value is copied, and a missing target gives
// null.
StepResult step_ref(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_string()) return StepResult::Next;
  const Reference ref = find_reference(ctx, value->as_string());
  const Value* found = ref.value;
  // A secret's number is copied as a secret, never computed with.
  if (found != nullptr && (found->is_int() || found->is_float()) &&
      !ctx.doc.secrets.contains(ref.full_path)) {
    const auto tail = ctx.arg("calc");
    // Only a tail that starts with an operator continues the number; any other tail falls through
    // to a plain copy.
    if (tail && !tail->empty() &&
        std::string_view("+-*/%").find(tail->front()) != std::string_view::npos) {
      const double x = found->is_int() ? static_cast<double>(found->as_int()) : found->as_float();
      std::string expression = format_number(x);
      expression += ' ';
      expression += *tail;
      ctx.set(calc_result(safe_calc(expression)));
      return StepResult::Next;
    }
  }
  if (found != nullptr) {
    ctx.set_copy(*found, ref.full_path);
  } else {
    ctx.set(Value());
  }
  return StepResult::Next;
}

StepResult step_alias(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_string()) return StepResult::Next;
  const std::string target = value->as_string();
  std::string full(ctx.path);
  if (!full.empty()) full += '.';
  full += ctx.key;
  // A target matching either the bare key or its full dotted path is an alias to itself.
  if (target == ctx.key || target == full) {
    ctx.set(Value("ALIAS_ERR: self-referential alias: " + full + " \xE2\x86\x92 " + target));
    return StepResult::Next;
  }
  const Value* found = deep_find(ctx.root(), target);
  const std::size_t dot = target.rfind('.');
  const std::string_view parent =
      dot == std::string::npos ? std::string_view() : std::string_view(target).substr(0, dot);
  const std::string_view leaf = dot == std::string::npos ? std::string_view(target)
                                                         : std::string_view(target).substr(dot + 1);
  // Only a direct loop between two keys is caught: the target must carry its own alias marker and
  // its value must name this key. The two paths are written in sorted order, so both ends of a
  // loop report the same text, e.g. "a.x" and "b" always as "a.x → b".
  bool target_aliases = false;
  if (auto m = ctx.metadata().find(parent); m != ctx.metadata().end()) {
    if (auto meta = m->second.find(leaf); meta != m->second.end()) {
      for (const auto& marker : meta->second.markers) target_aliases |= marker == "alias";
    }
  }
  if (found != nullptr && found->is_string() && target_aliases &&
      (found->as_string() == ctx.key || found->as_string() == full)) {
    const bool full_first = full <= target;
    const std::string& low = full_first ? full : target;
    const std::string& high = full_first ? target : full;
    ctx.set(Value("ALIAS_ERR: circular alias detected: " + low + " \xE2\x86\x92 " + high));
    return StepResult::Next;
  }
  if (found != nullptr) {
    ctx.set_copy(*found, target);
  } else {
    ctx.set(Value());
  }
  return StepResult::Next;
}

// A value that is already secret is not wrapped again.
StepResult step_secret(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr) return StepResult::Next;
  if (!value->is_secret()) ctx.set(to_secret(*value));
  return StepResult::Next;
}

// The limit must be a positive integer, and the window defaults to 1 second. Both error outcomes
// end the chain, so no later step runs. The counted target is the value's text, or the key when
// there is no value.
StepResult step_spam(MarkerContext& ctx) {
  const auto limit_text = ctx.arg("spam", 0);
  const auto window_text = ctx.arg("spam", 1);
  const std::uint64_t limit = limit_text ? read_unsigned(*limit_text).value_or(0) : 0;
  const std::uint64_t window = window_text ? read_unsigned(*window_text).value_or(1) : 1;
  if (limit == 0) {
    ctx.set(Value("SPAM_ERR: invalid limit, use :spam:MAX[:WINDOW_SEC]"));
    return StepResult::EndChain;
  }
  const Value* value = ctx.value();
  const std::string target = value != nullptr ? value_to_string(*value) : std::string(ctx.key);

  // Windows beyond a century are as good as endless; the cap keeps the duration from overflowing.
  const std::uint64_t seconds = std::clamp<std::uint64_t>(window, 1, 100ull * 365 * 24 * 3600);
  const bool allowed = spam_admit(ctx.key, target, limit, std::chrono::seconds(seconds),
                                  std::chrono::steady_clock::now());
  if (!allowed) {
    // The message shows the window as given, not the capped one.
    ctx.set(Value("SPAM_ERR: '" + target + "' exceeded " + std::to_string(limit) + " calls per " +
                  std::to_string(window) + "s"));
    return StepResult::EndChain;
  }
  // An admitted value is read as a reference path and replaced by a copy of what it names. When
  // nothing is found, the value stays as it was.
  if (value != nullptr) {
    const Reference ref = find_reference(ctx, target);
    if (ref.value != nullptr) ctx.set_copy(*ref.value, ref.full_path);
  }
  return StepResult::Next;
}

}  // namespace kivo
