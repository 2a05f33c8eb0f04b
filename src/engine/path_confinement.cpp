#include "engine/path_confinement.hpp"

#include "kivo/utf8.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

std::string security(std::string_view what, std::string_view path) {
  std::string out = "SECURITY: ";
  out += what;
  out += ": '";
  out += path;
  out += '\'';
  return out;
}

// Whether the components of `base` are a prefix of the components of `path` (whole components:
// /srv/data is inside /srv, /srv/database is not inside /srv/data).
bool starts_with_components(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    // A trailing separator of the base shows up as an empty last component.
    if (b->empty() && std::next(b) == base.end()) return true;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

std::variant<fs::path, std::string> jail_path(std::string_view base, std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    return security("rooted paths are not allowed", path);
  }
  std::error_code ec;
  fs::path canonical_base = fs::canonical(fs::path(base), ec);
  if (ec) canonical_base = fs::path(base);
  const fs::path joined = canonical_base / fs::path(path);
  const fs::path resolved = fs::canonical(joined, ec);
  if (!ec) {
    if (starts_with_components(resolved, canonical_base)) return resolved;
    return security("path escapes base directory", path);
  }
  if (utf8_lossy(joined.native()).find("..") != std::string::npos) {
    return security("path traversal detected", path);
  }
  if (starts_with_components(joined, canonical_base)) return joined;
  return security("path escapes base directory", path);
}

std::optional<std::string> parent_dir_text(const fs::path& file) {
  if (!file.has_parent_path()) return std::nullopt;
  return utf8_lossy(file.parent_path().native());
}

}  // namespace kivo
