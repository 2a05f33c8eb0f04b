// The settings of one resolution run.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/value.hpp"

namespace kivo {

class WasmMarkerRuntime;

// Deepest include nesting that is still loaded when the caller sets no limit.
inline constexpr std::size_t DEFAULT_MAX_INCLUDE_DEPTH = 16;

// What the caller asks of a resolution. Every optional field reads as its default when absent (the
// `*_or_default` accessors). `base_path` and `include_depth` are where the outermost document
// starts; the run itself keeps one shared state and a small frame per nested document, so this
// record is never copied by the engine.
struct Options {
  std::optional<std::size_t> max_include_depth;
  std::optional<std::string> region;
  std::optional<std::string> lang;
  std::optional<std::string> base_path;
  std::optional<std::string> packages_dir;
  // When present, the only source of environment variables (the process environment is ignored).
  std::optional<Map<std::string>> env;
  std::size_t include_depth = 0;
  // Plug-in markers of the run; absent means no plug-in markers.
  std::shared_ptr<WasmMarkerRuntime> wasm_runtime;

  std::size_t max_include_depth_or_default() const {
    return max_include_depth.value_or(DEFAULT_MAX_INCLUDE_DEPTH);
  }
  std::string_view region_or_default() const {
    return region ? std::string_view(*region) : std::string_view("US");
  }
  std::string_view lang_or_default() const {
    return lang ? std::string_view(*lang) : std::string_view("en");
  }
  std::string_view base_path_or_default() const {
    return base_path ? std::string_view(*base_path) : std::string_view(".");
  }
  std::string_view packages_dir_or_default() const {
    return packages_dir ? std::string_view(*packages_dir) : std::string_view("./kivo_packages");
  }
};

}  // namespace kivo
