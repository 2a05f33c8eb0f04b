#include "engine/path_confinement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/convert.hpp"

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

// Reads at most `limit` bytes: past it the read fails with EFBIG, or, with `truncate`, stops there.
// So a file that grows after its size was checked, or reports no size, cannot fill memory.
// O_NONBLOCK keeps a named pipe from blocking the open and the reads.
std::variant<std::string, std::error_code> read_file(const fs::path& path, std::size_t limit,
                                                     bool truncate) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::error_code(EISDIR, std::generic_category());
  }
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) <= limit) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::error_code(err, std::generic_category());
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > limit) {
      if (truncate) {
        data.append(chunk, limit - data.size());
        break;
      }
      ::close(fd);
      return std::error_code(EFBIG, std::generic_category());
    }
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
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

std::optional<std::string> check_file_size(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size <= MAX_FILE_BYTES) return std::nullopt;
  return "SECURITY: file too large (" + std::to_string(size) + " bytes, max " +
         std::to_string(MAX_FILE_BYTES) + ")";
}

std::string fmt_io_err(std::error_code error, std::string_view path) {
  if (error == std::errc::no_such_file_or_directory) return "file not found: " + std::string(path);
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return "permission denied: " + std::string(path);
  }
  if (error == std::errc::illegal_byte_sequence) return "stream did not contain valid UTF-8";
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::variant<std::string, std::error_code> read_binary_file(const fs::path& path,
                                                            std::size_t limit) {
  return read_file(path, limit, true);
}

std::variant<std::string, std::error_code> read_text_file(const fs::path& path) {
  auto data = read_file(path, MAX_FILE_BYTES, false);
  if (auto* text = std::get_if<std::string>(&data); text && !is_valid_utf8(*text)) {
    return std::make_error_code(std::errc::illegal_byte_sequence);
  }
  return data;
}

std::optional<std::string> parent_dir_text(const fs::path& file) {
  if (!file.has_parent_path()) return std::nullopt;
  return utf8_lossy(file.parent_path().native());
}

}  // namespace kivo
