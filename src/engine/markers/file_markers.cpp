// Steps that read files below the base directory: include/import, watch and fallback.
#include <filesystem>

#include "engine/document_loader.hpp"
#include "engine/file_access.hpp"
#include "engine/markers/steps.hpp"
#include "engine/path_confinement.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// The current frame's include depth is compared against the configured limit; reaching the limit
// already refuses.
bool at_depth_limit(const MarkerContext& ctx) {
  return ctx.frame().include_depth >= ctx.run().settings.max_include_depth_or_default();
}

std::string depth_exceeded(std::string_view tag, const MarkerContext& ctx) {
  return std::string(tag) + "max include depth (" +
         std::to_string(ctx.run().settings.max_include_depth_or_default()) + ") exceeded";
}

// The value at a dotted path inside a file's text: JSON for ".json" files, KIVO otherwise.
std::optional<Value> extract_from_file_content(std::string_view text, std::string_view key_path,
                                               std::optional<std::string_view> extension) {
  // A JSON text that fails to parse yields nullopt; a KIVO text always yields some root.
  Value top;
  if (extension == "json") {
    auto parsed = read_json(text, {.negative_zero_as_float = true});
    if (!std::holds_alternative<Value>(parsed)) return std::nullopt;
    top = std::move(std::get<Value>(parsed));
  } else {
    top = std::move(parse_with(text, true).root);
  }
  const Value* current = &top;
  // Follows one dotted segment per round: "db.port" finds "db", then "port" inside it. Any segment
  // that is missing or passes through a non-object yields nullopt.
  while (true) {
    const std::size_t dot = key_path.find('.');
    const Object* object = current->if_object();
    // For KIVO files an empty object also yields nullopt, so an empty or unparsable file gives no
    // value.
    if (object == nullptr || (extension != "json" && object->empty())) return std::nullopt;
    auto it = object->find(key_path.substr(0, dot));
    if (it == object->end()) return std::nullopt;
    current = &it->second;
    if (dot == std::string_view::npos) break;
    key_path.remove_prefix(dot + 1);
  }
  return *current;
}

}  // namespace

// Include takes over the whole chain: every outcome, the no-op for a non-string included, returns
// EndChain, so no later step sees the loaded document.
StepResult step_include(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_string()) return StepResult::EndChain;
  if (at_depth_limit(ctx)) {
    ctx.set(Value(depth_exceeded("INCLUDE_ERR: ", ctx)));
    return StepResult::EndChain;
  }
  const std::string path = value->as_string();
  // Preloaded roots are used only at the top level and only when the key still names the same path
  // they were loaded from.
  if (const auto* preloaded = ctx.frame().preloaded_includes; preloaded && ctx.path.empty()) {
    if (auto it = preloaded->find(ctx.key); it != preloaded->end() && it->second.path == path) {
      // `set_charged` stores the preloaded root without asking the output budget again.
      ctx.set_charged(std::move(it.value().root));  // the step runs once per key
      return StepResult::EndChain;
    }
  }
  // The path is confined to the base directory first; a refusal becomes the stored error text.
  auto confined = jail_path(ctx.frame().base_path, path);
  if (auto* error = std::get_if<std::string>(&confined)) {
    ctx.set(Value("INCLUDE_ERR: " + *error));
    return StepResult::EndChain;
  }
  // Loading receives the run and frame, so the loaded document shares the run's budgets and
  // include depth.
  auto loaded = load_document(std::get<fs::path>(confined), path, ctx.run(), ctx.frame());
  if (auto* error = std::get_if<std::string>(&loaded)) {
    ctx.set(Value("INCLUDE_ERR: " + *error));
  } else {
    ctx.set(std::move(std::get<Value>(loaded)));
  }
  return StepResult::EndChain;
}

// Unlike include, watch keeps the chain going after a successful read; refusals (depth,
// confinement, size, budget) end it.
StepResult step_watch(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_string()) return StepResult::Next;
  if (at_depth_limit(ctx)) {
    ctx.set(Value(depth_exceeded("WATCH_ERR: ", ctx)));
    return StepResult::EndChain;
  }
  const std::string path = value->as_string();
  auto confined = jail_path(ctx.frame().base_path, path);
  if (auto* error = std::get_if<std::string>(&confined)) {
    ctx.set(Value("WATCH_ERR: " + *error));
    return StepResult::EndChain;
  }
  const fs::path& file = std::get<fs::path>(confined);
  // Oversized files are refused before anything is charged to the load budget.
  if (auto too_large = check_file_size(file)) {
    ctx.set(Value("WATCH_ERR: " + *too_large));
    return StepResult::EndChain;
  }
  // Watched files count against the run's budget too: many keys watching one large file would
  // otherwise hold a copy each.
  std::error_code ec;
  // If the size cannot be read, nothing is charged and the read below reports the error.
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ctx.run().loaded.take(ec ? 0 : size)) {
    ctx.set(Value("WATCH_ERR: " + load_budget_message()));
    return StepResult::EndChain;
  }
  auto data = read_text_file(file);
  if (auto* error = std::get_if<std::error_code>(&data)) {
    ctx.set(Value("WATCH_ERR: " + file_error_message(*error, path)));
    // A read failure stores the error but lets later steps run.
    return StepResult::Next;
  }
  const std::string& text = std::get<std::string>(data);
  // Without an argument the whole file text, trimmed, becomes the value; with one, it is the
  // dotted path inside the parsed file.
  const auto key_path = ctx.arg("watch");
  if (!key_path) {
    ctx.set(Value(trim(text)));
    return StepResult::Next;
  }
  std::optional<std::string> extension;
  // The extension is taken without its dot; a non-UTF-8 extension counts as none, so the file is
  // read as KIVO.
  if (file.has_extension()) {
    const std::string ext = file.extension().native().substr(1);
    if (is_valid_utf8(ext)) extension = ext;
  }
  auto extracted = extract_from_file_content(text, *key_path, extension);
  // A path not found in the file stores null.
  ctx.set(extracted ? std::move(*extracted) : Value());
  return StepResult::Next;
}

// Fallback applies to a missing or null value, an empty text, or a text naming a path that is
// refused by confinement or does not exist. Checking `symlink_status` counts a dangling symlink as
// existing. Values of other types never trigger it.
StepResult step_fallback(MarkerContext& ctx) {
  const Value* value = ctx.value();
  bool applies = value == nullptr || value->is_null();
  if (!applies && value->is_string()) {
    const std::string& text = value->as_string();
    if (text.empty()) {
      applies = true;
    } else {
      auto confined = jail_path(ctx.frame().base_path, text);
      std::error_code ec;
      applies = !std::holds_alternative<fs::path>(confined) ||
                !fs::exists(fs::symlink_status(std::get<fs::path>(confined), ec));
    }
  }
  // With no argument the fallback text is empty and the value is left as it was.
  const std::string_view fallback = ctx.arg("fallback").value_or("");
  if (applies && !fallback.empty()) ctx.set(Value(fallback));
  return StepResult::Next;
}

}  // namespace kivo
