#include "engine/resolve.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <memory>

#include "engine/convert.hpp"
#include "engine/document_loader.hpp"
#include "engine/load_budget.hpp"
#include "engine/lock_file.hpp"
#include "engine/markers/dispatch.hpp"
#include "engine/packages.hpp"
#include "engine/path_confinement.hpp"
#include "engine/validation.hpp"
#include "parser.hpp"
#include "wasm/marker_runtime.hpp"

namespace kivo {

namespace {

constexpr std::string_view kNestingError = "NESTING_ERR: maximum object nesting depth exceeded";

bool has_marker(const Meta& meta, std::string_view name) {
  for (const auto& marker : meta.markers) {
    if (marker == name) return true;
  }
  return false;
}

// Loads an included document for placeholders; failures skip it without a trace.
std::optional<Value> preload(std::string_view path, const Options& options) {
  auto confined = jail_path(options.base_path_or_default(), path);
  if (!std::holds_alternative<std::filesystem::path>(confined)) return std::nullopt;
  auto loaded = load_document(std::get<std::filesystem::path>(confined), path, options);
  if (auto* root = std::get_if<Value>(&loaded)) return std::move(*root);
  return std::nullopt;
}

// Include directives by alias, then top-level include keys by key name (an alias wins). The
// documents of include keys are also returned by key, for the include step to reuse.
IncludeTable load_includes(const ParseResult& result, const Options& options,
                           Map<PreloadedInclude>& by_key) {
  IncludeTable includes;
  if (options.include_depth >= options.max_include_depth_or_default()) return includes;
  for (const auto& directive : result.includes) {
    if (auto root = preload(directive.path, options)) {
      includes.insert_or_assign(directive.alias, std::move(*root));
    }
  }
  const Object* top = result.root.if_object();
  auto metas = result.metadata.find("");
  if (top == nullptr || metas == result.metadata.end()) return includes;
  for (const auto& [key, meta] : metas->second) {
    if (!has_marker(meta, "import") && !has_marker(meta, "include")) continue;
    auto it = top->find(key);
    if (it == top->end() || !it->second.is_string() || includes.contains(key)) continue;
    if (auto root = preload(it->second.as_string(), options)) {
      by_key.insert_or_assign(key, PreloadedInclude{it->second.as_string(), *root});
      includes.insert_or_assign(key, std::move(*root));
    }
  }
  return includes;
}

// Top-level keys that name parents get the parents' members, then their own on top.
void apply_inheritance(Object& root, const Map<Meta>& top_meta) {
  for (const auto& [key, meta] : top_meta) {
    std::vector<std::string_view> parents;
    for (std::size_t i = 0; i < meta.markers.size(); ++i) {
      if (meta.markers[i] != "inherit") continue;
      for (std::size_t k = i + 1; k < meta.markers.size(); ++k) parents.push_back(meta.markers[k]);
      break;
    }
    if (parents.empty() && has_marker(meta, "inherit")) {
      for (const auto& arg : meta.args) parents.push_back(arg);
    }
    if (parents.empty()) continue;
    Object merged;
    for (std::string_view parent : parents) {
      auto it = root.find(parent);
      if (it == root.end() || !it->second.is_object()) continue;
      for (const auto& [name, value] : it->second.as_object()) merged.insert_or_assign(name, value);
    }
    if (auto own = root.find(key); own != root.end() && own->second.is_object()) {
      for (const auto& [name, value] : own->second.as_object())
        merged.insert_or_assign(name, value);
    }
    root.insert_or_assign(key, Value(std::move(merged)));
  }
}

void build_tables(const Metadata& metadata, ConstraintTable& constraints, TypeHintTable& hints) {
  for (const auto& [path, metas] : metadata) {
    for (const auto& [key, meta] : metas) {
      if (meta.type_hint && !hints.contains(key)) hints.insert({key, *meta.type_hint});
      if (!meta.constraints) continue;
      auto it = constraints.find(key);
      if (it == constraints.end()) {
        constraints.insert({key, *meta.constraints});
        continue;
      }
      Constraints& merged = it.value();
      const Constraints& next = *meta.constraints;
      merged.required |= next.required;
      merged.readonly |= next.readonly;
      if (next.min) merged.min = merged.min ? std::max(*merged.min, *next.min) : *next.min;
      if (next.max) merged.max = merged.max ? std::min(*merged.max, *next.max) : *next.max;
      if (!merged.type) merged.type = next.type;
      if (!merged.pattern) merged.pattern = next.pattern;
      if (!merged.enum_values) merged.enum_values = next.enum_values;
    }
  }
}

// Drops top-level keys that start with "_". Rebuilt rather than erased in place: erasing from the
// middle of an insertion-ordered map moves every later entry.
void remove_private_keys(Object& root) {
  const auto is_private = [](const std::string& key) { return !key.empty() && key[0] == '_'; };
  bool any = false;
  for (const auto& entry : root) any |= is_private(entry.first);
  if (!any) return;
  Object kept;
  kept.reserve(root.size());
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!is_private(it->first)) kept.insert({it->first, std::move(it.value())});
  }
  root = std::move(kept);
}

// Letters and digits of any script, through the C library's Unicode tables.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return utf8 != locale_t{} && iswalnum_l(static_cast<wint_t>(c), utf8);
}

// Whether `name` holds only letters, digits, "." and "_" (invalid UTF-8 fails).
bool is_placeholder_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      if (b != '.' && b != '_' && !is_alphanumeric(b)) return false;
      ++i;
      continue;
    }
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + n > name.size() || !is_valid_utf8(name.substr(i, n))) return false;
    char32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    if (!is_alphanumeric(c)) return false;
    i += n;
  }
  return true;
}

const Value* lookup_placeholder(std::string_view inner, const Value& root, const Object& object,
                                const IncludeTable& includes) {
  const std::size_t colon = inner.find(':');
  const std::string_view name = inner.substr(0, colon);
  if (!is_placeholder_name(name)) return nullptr;
  if (colon == std::string_view::npos) {
    if (const Value* found = deep_find(root, name)) return found;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &it->second;
  }
  const std::string_view source = inner.substr(colon + 1);
  if (source == "include") {
    return includes.size() == 1 ? deep_find(includes.begin()->second, name) : nullptr;
  }
  auto it = includes.find(source);
  return it == includes.end() ? nullptr : deep_find(it->second, name);
}

}  // namespace

std::optional<std::string> fill_placeholders(std::string_view text, const Value& root,
                                             const Object& object, const IncludeTable& includes) {
  std::string out;
  out.reserve(std::min(text.size(), MAX_PLACEHOLDER_OUTPUT));
  std::size_t i = 0;
  // The next "}" at or after the scan position; found again only when the scan passed it, so
  // a text full of "{" without names is still scanned in linear time.
  std::size_t close = 0;
  bool close_known = false;
  while (i < text.size() && out.size() < MAX_PLACEHOLDER_OUTPUT) {
    const std::size_t open = text.find('{', i);
    const std::size_t plain_end = open == std::string_view::npos ? text.size() : open;
    if (plain_end > i) {
      out += utf8_prefix(text.substr(i, plain_end - i), MAX_PLACEHOLDER_OUTPUT - out.size());
      i = plain_end;
      continue;
    }
    if (!close_known || (close != std::string_view::npos && close <= open)) {
      close = text.find('}', open + 1);
      close_known = true;
    }
    if (close == std::string_view::npos) {
      out += '{';
      i = open + 1;
      continue;
    }
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    const std::size_t colon = inner.find(':');
    if (!is_placeholder_name(inner.substr(0, colon))) {
      out += '{';
      i = open + 1;
      continue;
    }
    if (const Value* found = lookup_placeholder(inner, root, object, includes)) {
      const std::string piece = value_to_string(*found);
      out += utf8_prefix(piece, MAX_PLACEHOLDER_OUTPUT - out.size());
    } else {
      out += '{';
      if (out.size() < MAX_PLACEHOLDER_OUTPUT) {
        out += utf8_prefix(inner, MAX_PLACEHOLDER_OUTPUT - 1 - out.size());
      }
      if (out.size() < MAX_PLACEHOLDER_OUTPUT) out += '}';
    }
    i = close + 1;
  }
  if (out == text) return std::nullopt;
  return out;
}

void resolve_value(Value& value, const Value& root, const Options& options,
                   const Metadata& metadata, std::string_view path, const IncludeTable& includes,
                   std::size_t depth) {
  Object* object = value.if_object();
  if (object == nullptr) return;
  if (depth >= MAX_RESOLVE_DEPTH) {
    for (auto it = object->begin(); it != object->end(); ++it) it.value() = Value(kNestingError);
    return;
  }
  const Map<Meta>* metas = nullptr;
  if (auto it = metadata.find(path); it != metadata.end() && !it->second.empty()) {
    metas = &it->second;
  }
  // Invariant: nothing below adds or removes keys of `object` (markers only write keys that are
  // present), so positions stay valid and the keys seen are the ones present at the start.
  const std::size_t count = object->size();
  std::string child_path;
  for (std::size_t i = 0; i < count; ++i) {
    auto entry = object->nth(i);
    Value& member = entry.value();
    if (!member.is_object() && !member.is_array()) continue;
    child_path.assign(path);
    if (!child_path.empty()) child_path += '.';
    child_path += entry->first;
    if (member.is_object()) {
      resolve_value(member, root, options, metadata, child_path, includes, depth + 1);
    } else {
      for (Value& item : member.as_array()) {
        if (item.is_object()) {
          resolve_value(item, root, options, metadata, child_path, includes, depth + 1);
        }
      }
    }
  }
  if (metas != nullptr) {
    for (std::size_t i = 0; i < count && i < object->size(); ++i) {
      const std::string& key = object->nth(i)->first;
      auto meta = metas->find(key);
      if (meta == metas->end()) continue;
      const std::string key_copy = key;  // the map may move its entries while the chain runs
      apply_markers(*object, key_copy, meta->second, root, options, path, metadata);
    }
  }
  for (std::size_t i = 0; i < object->size(); ++i) {
    auto entry = object->nth(i);
    const std::string* text = entry->second.if_string();
    if (text == nullptr || text->find('{') == std::string::npos) continue;
    if (auto filled = fill_placeholders(*text, root, *object, includes)) {
      Value value(std::move(*filled));
      if (options.load_budget == nullptr || options.load_budget->take_write(value)) {
        object->nth(i).value() = std::move(value);
      }
    }
  }
}

void resolve(ParseResult& result, const Options& options) {
  if (!result.active) return;
  const std::vector<UseDirective> uses = std::move(result.uses);
  result.uses.clear();

  // The run's effective options: the load budget is shared by every nested document, and the
  // plug-in runtime replaces the caller's when packages registered markers.
  std::optional<Options> own;
  const auto own_options = [&]() -> Options& {
    if (!own) own = options;
    return *own;
  };
  if (options.load_budget == nullptr) own_options().load_budget = std::make_shared<LoadBudget>();
  if (options.plugin_budget == nullptr) {
    own_options().plugin_budget = std::make_shared<PluginRunBudget>();
    own->plugin_budget->interrupt = options.interrupt;
  }
  const bool outermost = options.lock_files == nullptr;
  if (outermost) {
    own_options().lock_files = std::make_shared<LockFiles>(options.base_path_or_default());
  }
  if (options.preloaded_includes != nullptr) own_options().preloaded_includes = nullptr;
  auto runtime = std::make_shared<WasmMarkerRuntime>((own ? *own : options).plugin_budget);
  PackageTable packages = load_packages(uses, own ? *own : options, *runtime);
  if (!runtime->empty()) {
    own_options().wasm_runtime = std::move(runtime);
  }
  Map<PreloadedInclude> preloaded;
  const IncludeTable includes = load_includes(result, own ? *own : options, preloaded);
  if (!preloaded.empty()) {
    own_options().preloaded_includes =
        std::make_shared<const Map<PreloadedInclude>>(std::move(preloaded));
  }
  const Options& run = own ? *own : options;

  Object* root = result.root.if_object();
  if (root != nullptr) {
    for (auto it = packages.begin(); it != packages.end(); ++it) {
      if (!root->contains(it->first)) root->insert({it->first, std::move(it.value())});
    }
    if (auto top = result.metadata.find(""); top != result.metadata.end()) {
      apply_inheritance(*root, top->second);
    }
    remove_private_keys(*root);
  }
  ConstraintTable constraints;
  TypeHintTable hints;
  build_tables(result.metadata, constraints, hints);
  resolve_value(result.root, result.root, run, result.metadata, "", includes, 0);
  validate_field_constraints(result.root, constraints);
  validate_field_types(result.root, hints);
  // An interrupted run's result is thrown away, so the values it generated are not kept either.
  if (outermost && !run.plugin_budget->interrupted) run.lock_files->save();
}

}  // namespace kivo
