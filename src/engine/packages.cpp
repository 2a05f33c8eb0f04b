/*
 * Loads the packages named by use directives from the packages directory under the frame's base
 * path. Each package's manifest decides whether it is a plug-in module or a data document. Plug-in
 * modules are size-checked, charged to the run's load budget, read, parsed and registered in
 * `runtime`, and any failure is recorded as "WASM_ERR: ..." under the alias. Data documents go
 * through `load_document` and are stored under the alias. Package names that are rooted or contain
 * ".." are skipped, and each file path is confined below its package directory by `jail_path`.
 */
#include "engine/packages.hpp"

#include <filesystem>

#include "engine/document_loader.hpp"
#include "engine/file_access.hpp"
#include "engine/path_confinement.hpp"
#include "kivo/parser.hpp"
#include "wasm/marker_runtime.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestName = "kivo-pkg.kivo";
constexpr std::string_view kDefaultModule = "src/main.wasm";
constexpr std::string_view kDefaultDocument = "src/main.kivo";

struct Manifest {
  bool plugin = false;
  std::optional<std::string> module;    // first "wasm PATH" or "main PATH.wasm"
  std::optional<std::string> document;  // first "main PATH" or "entry PATH"
};

// The manifest is read line by line, with each line trimmed. For each field the first matching
// line wins, and unknown lines are ignored. Given "main lib.wasm" followed by "wasm other.wasm",
// the result is a plug-in whose module is "lib.wasm".
Manifest read_manifest(std::string_view text) {
  Manifest m;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line == "type markers") {
      m.plugin = true;
      continue;
    }
    // Each keyword includes its trailing space, so "mainfile" does not match "main ", and a
    // keyword with nothing after it is ignored.
    const auto path_after = [&](std::string_view keyword) -> std::optional<std::string_view> {
      if (!line.starts_with(keyword)) return std::nullopt;
      const std::string_view path = trim(line.substr(keyword.size()));
      return path.empty() ? std::nullopt : std::optional(path);
    };
    if (auto main_file = path_after("main ")) {
      if (main_file->ends_with(".wasm")) {
        m.plugin = true;
        if (!m.module) m.module = std::string(*main_file);
      } else if (!m.document) {
        m.document = std::string(*main_file);
      }
    } else if (auto wasm_file = path_after("wasm ")) {
      if (!m.module) m.module = std::string(*wasm_file);
    } else if (auto entry_file = path_after("entry ")) {
      if (!m.document) m.document = std::string(*entry_file);
    }
  }
  return m;
}

// A package name must stay below the packages root: no root, no ".." component.
bool is_safe_package_name(std::string_view name) {
  const fs::path path{std::string(name)};
  // A leading backslash is refused as well, because a POSIX path does not treat it as a root.
  if (path.is_absolute() || name.starts_with('\\')) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// A file of the package, confined below the package directory; nullopt when refused.
std::optional<fs::path> package_file(const fs::path& dir, std::string_view relative) {
  auto confined = jail_path(dir.native(), relative);
  if (auto* path = std::get_if<fs::path>(&confined)) return std::move(*path);
  return std::nullopt;
}

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

PackageTable load_packages(const std::vector<UseDirective>& uses, RunState& run,
                           const DocumentFrame& frame, WasmMarkerRuntime& runtime) {
  PackageTable table;
  // Packages that use each other are loaded one include level deeper each time; the deepest
  // level contributes nothing, which ends any cycle.
  if (frame.include_depth >= run.settings.max_include_depth_or_default()) return table;
  const fs::path root =
      fs::path(frame.base_path) / fs::path(std::string(run.settings.packages_dir_or_default()));
  for (const auto& use : uses) {
    if (!is_safe_package_name(use.package)) continue;
    const fs::path dir = root / fs::path(use.package);
    Manifest manifest;
    // A missing or unreadable manifest keeps the defaults, which describe a data package at
    // src/main.kivo.
    if (auto path = package_file(dir, kManifestName)) {
      if (auto text = read_text_file(*path); auto* t = std::get_if<std::string>(&text)) {
        manifest = read_manifest(*t);
      }
    }
    if (manifest.plugin) {
      auto module = package_file(dir, manifest.module.value_or(std::string(kDefaultModule)));
      if (!module || !names_regular_file(*module)) continue;
      std::error_code ec;
      // If the size cannot be read, the size check is skipped and 0 is charged to the budget, but
      // the capped read below still bounds the module.
      const std::uintmax_t size = fs::file_size(*module, ec);
      if (!ec) {
        if (auto too_large = wasm_module_size_error(size)) {
          table.insert_or_assign(use.alias, Value("WASM_ERR: " + *too_large));
          continue;
        }
      }
      // A package the load budget refuses is skipped and leaves no entry under its alias.
      if (!run.loaded.take(ec ? 0 : size)) continue;
      // One byte past the largest module, so that a file that grew is still seen as too large.
      auto bytes = read_binary_file(*module, MAX_WASM_MODULE_BYTES + 1);
      if (!std::holds_alternative<std::string>(bytes)) continue;
      auto loaded = WasmMarkerModule::from_bytes(std::get<std::string>(bytes), runtime.budget());
      std::optional<std::string> error;
      if (auto* message = std::get_if<std::string>(&loaded)) {
        error = std::move(*message);
      } else {
        error = runtime.register_module(std::move(std::get<WasmMarkerModule>(loaded)));
      }
      if (error) table.insert_or_assign(use.alias, Value("WASM_ERR: " + *error));
      continue;
    }
    auto document = package_file(dir, manifest.document.value_or(std::string(kDefaultDocument)));
    if (!document || !names_regular_file(*document)) continue;
    // A document that fails to load leaves no entry under its alias.
    auto loaded = load_document(*document, document->native(), run, frame);
    if (auto* value = std::get_if<Value>(&loaded)) {
      table.insert_or_assign(use.alias, std::move(*value));
    }
  }
  return table;
}

}  // namespace kivo
