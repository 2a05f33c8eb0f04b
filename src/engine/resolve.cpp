#include "engine/resolve.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "engine/document_loader.hpp"
#include "engine/markers/dispatch.hpp"
#include "engine/packages.hpp"
#include "engine/path_confinement.hpp"
#include "engine/placeholders.hpp"
#include "engine/validation.hpp"
#include "kivo/detail/marker_table.hpp"
#include "kivo/parser.hpp"
#include "wasm/marker_runtime.hpp"

namespace kivo {

namespace {

constexpr std::string_view kNestingError = "NESTING_ERR: maximum object nesting depth exceeded";

// Loads an included document for placeholders; failures skip it without a trace.
std::optional<Value> preload(std::string_view path, RunState& run, const DocumentFrame& frame) {
  auto confined = jail_path(frame.base_path, path);
  if (!std::holds_alternative<std::filesystem::path>(confined)) return std::nullopt;
  auto loaded = load_document(std::get<std::filesystem::path>(confined), path, run, frame);
  if (auto* root = std::get_if<Value>(&loaded)) return std::move(*root);
  return std::nullopt;
}

// Include directives by alias, then top-level include keys by key name (an alias wins). The
// documents of include keys are also returned by key, for the include step to reuse.
IncludeTable load_includes(const ParseResult& result, RunState& run, const DocumentFrame& frame,
                           Map<PreloadedInclude>& by_key) {
  IncludeTable includes;
  if (frame.include_depth >= run.settings.max_include_depth_or_default()) return includes;
  for (const auto& directive : result.includes) {
    if (run.stop_requested()) return includes;
    if (auto root = preload(directive.path, run, frame)) {
      includes.insert_or_assign(directive.alias, std::move(*root));
    }
  }
  const Object* top = result.root.if_object();
  auto metas = result.metadata.find("");
  if (top == nullptr || metas == result.metadata.end()) return includes;
  for (const auto& [key, meta] : metas->second) {
    if (!chain_has(meta.markers, MARKER_LOADS_FILE)) continue;
    if (run.stop_requested()) return includes;
    auto it = top->find(key);
    if (it == top->end() || !it->second.is_string() || includes.contains(key)) continue;
    if (auto root = preload(it->second.as_string(), run, frame)) {
      // The include step's copy; without room for it the step loads the file itself.
      if (run.take_output(*root)) {
        by_key.insert_or_assign(key, PreloadedInclude{it->second.as_string(), *root});
      }
      includes.insert_or_assign(key, std::move(*root));
    }
  }
  return includes;
}

// The parents a top-level key inherits from, each named once: merging a parent again later in
// the list gives the same members as merging it only at its last place, and repeating the merge
// of a large parent would cost its whole size each time.
std::vector<std::string_view> parents_of(const Meta& meta) {
  std::vector<std::string_view> parents;
  auto inherit = find_marker_with(meta.markers, MARKER_NAMES_PARENTS);
  if (inherit == meta.markers.end()) return parents;
  if (inherit + 1 != meta.markers.end()) {
    parents.assign(inherit + 1, meta.markers.end());
  } else {
    parents.assign(meta.args.begin(), meta.args.end());
  }
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> unique;
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    if (seen.insert(*it).second) unique.push_back(*it);
  }
  std::reverse(unique.begin(), unique.end());
  return unique;
}

// Top-level keys that name parents get the parents' members, then their own on top. Each merged
// object is charged to the run before it is built; a key that does not fit holds the budget
// error instead.
void apply_inheritance(Object& root, const Map<Meta>& top_meta, RunState& run) {
  for (const auto& [key, meta] : top_meta) {
    const std::vector<std::string_view> parents = parents_of(meta);
    if (parents.empty()) continue;
    std::vector<const Object*> sources;
    for (std::string_view parent : parents) {
      auto it = root.find(parent);
      if (it != root.end() && it->second.is_object()) sources.push_back(&it->second.as_object());
    }
    auto own = root.find(key);
    if (own != root.end() && own->second.is_object()) sources.push_back(&own->second.as_object());
    std::size_t members = 0;
    for (const Object* source : sources) members += source->size();
    const bool fits =
        run.take_output_bytes(OutputBudget::merged_object_bytes(sources, run.output.left()));
    if (!fits) {
      if (run.stopped()) return;
      root.insert_or_assign(key, output_budget_error());
      continue;
    }
    Object merged;
    merged.reserve(members);
    for (const Object* source : sources) {
      for (const auto& [name, value] : *source) merged.insert_or_assign(name, value);
    }
    root.insert_or_assign(key, Value(std::move(merged)));
  }
}

void build_tables(const Metadata& metadata, ConstraintTable& constraints, TypeHintTable& hints,
                  SecretKeys& secrets) {
  for (const auto& [path, metas] : metadata) {
    for (const auto& [key, meta] : metas) {
      secrets.add(path, key, meta);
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

}  // namespace

void resolve_value(Value& value, const DocumentWalk& doc, std::string_view path,
                   std::size_t depth) {
  Object* object = value.if_object();
  if (object == nullptr || doc.run.stop_requested()) return;
  if (depth >= MAX_RESOLVE_DEPTH) {
    for (auto it = object->begin(); it != object->end(); ++it) it.value() = Value(kNestingError);
    return;
  }
  const Map<Meta>* metas = nullptr;
  if (auto it = doc.metadata.find(path); it != doc.metadata.end() && !it->second.empty()) {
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
      resolve_value(member, doc, child_path, depth + 1);
    } else {
      for (Value& item : member.as_array()) {
        if (item.is_object()) resolve_value(item, doc, child_path, depth + 1);
      }
    }
    if (doc.run.stopped()) return;
  }
  if (metas != nullptr) {
    for (std::size_t i = 0; i < count && i < object->size(); ++i) {
      const std::string& key = object->nth(i)->first;
      auto meta = metas->find(key);
      if (meta == metas->end()) continue;
      if (doc.run.stop_requested()) return;
      const std::string key_copy = key;  // the map may move its entries while the chain runs
      apply_markers(*object, key_copy, i, meta->second, doc, path);
    }
  }
  for (std::size_t i = 0; i < object->size(); ++i) {
    auto entry = object->nth(i);
    const std::string* text = entry->second.if_string();
    if (text == nullptr || text->find('{') == std::string::npos) continue;
    FilledText filled = fill_placeholders(*text, *object, path, doc);
    if (filled.over_budget) {
      object->nth(i).value() = output_budget_error();
    } else if (filled.text) {
      Value filled_value(std::move(*filled.text));
      if (doc.run.take_output(filled_value)) {
        object->nth(i).value() = std::move(filled_value);
      } else if (doc.run.stopped()) {
        return;
      } else {
        object->nth(i).value() = output_budget_error();
      }
    }
  }
}

void resolve_document(ParseResult& result, RunState& run, const DocumentFrame& frame) {
  if (!result.active) return;
  const std::vector<UseDirective> uses = std::move(result.uses);
  result.uses.clear();

  // The plug-in runtime of the document's packages replaces the includer's when it registered
  // markers; packages themselves are loaded with the includer's.
  DocumentFrame own = frame;
  own.preloaded_includes = nullptr;
  auto runtime = std::make_shared<WasmMarkerRuntime>(run.plugin_budget);
  PackageTable packages = load_packages(uses, run, frame, *runtime);
  if (!runtime->empty()) own.runtime = runtime.get();
  Map<PreloadedInclude> preloaded;
  const IncludeTable includes = load_includes(result, run, own, preloaded);
  if (!preloaded.empty()) own.preloaded_includes = &preloaded;
  if (run.stopped()) return;

  Object* root = result.root.if_object();
  if (root != nullptr) {
    for (auto it = packages.begin(); it != packages.end(); ++it) {
      if (!root->contains(it->first)) root->insert({it->first, std::move(it.value())});
    }
    if (auto top = result.metadata.find(""); top != result.metadata.end()) {
      apply_inheritance(*root, top->second, run);
      if (run.stopped()) return;
    }
    remove_private_keys(*root);
  }
  ConstraintTable constraints;
  TypeHintTable hints;
  SecretKeys secrets;
  build_tables(result.metadata, constraints, hints, secrets);
  secrets.finish();
  const DocumentWalk doc{run, own, result.root, result.metadata, includes, secrets};
  resolve_value(result.root, doc, "", 0);
  if (run.stopped()) return;
  validate_field_constraints(result.root, constraints);
  validate_field_types(result.root, hints);
}

ResolveStatus resolve(ParseResult& result, const Options& options, InterruptCheck interrupt) {
  RunState run(options, interrupt);
  resolve_document(result, run, DocumentFrame::outermost(options));
  // An interrupted run's result is thrown away, so the values it generated are not kept either.
  if (run.stopped()) return ResolveStatus::Interrupted;
  run.lock_files.save();
  return ResolveStatus::Complete;
}

}  // namespace kivo
