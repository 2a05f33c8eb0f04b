/*
 * Keeps the `once` entries of each lock file in memory as lines, indexed by the text before a
 * line's first space. LockFiles gives each directory spelling, and each device and inode pair, one
 * LockFile held in a deque. Each file is loaded on first use through a descriptor reached from the
 * base without following links. find and store only change the lines in memory; save reopens each
 * directory, checks that it is the same one, and renames a fresh temporary file over the old one.
 */
#include "engine/lock_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "kivo/os_files.hpp"
#include "kivo/parser.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// The part of a line that names its entry: the text before the first space. Lines without a
// space name no entry (an entry needs a space after its key).
std::optional<std::string_view> entry_key(std::string_view line) {
  // For "port 8080" the key is "port"; a line "port" alone, or an empty line, names nothing.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return line.substr(0, space);
}

bool is_entry_of(std::string_view line, std::string_view key) {
  // A space is required right after the key, so key "a" does not match the line "ab 1".
  return line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ';
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string lock_dir(std::string_view base) {
  return base.empty() ? std::string(".") : std::string(base);
}

void LockFile::load(int dir_fd, std::string_view name) {
  // A directory that could not be opened makes the file unusable, so it is neither read nor later
  // written.
  if (dir_fd < 0) {
    usable_ = false;
    return;
  }
  // No link is followed, and a named pipe cannot block the open.
  const int fd =
      ::openat(dir_fd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file keeps the lock file usable, as an empty one that save may create; any
    // other open failure, such as a link refused by O_NOFOLLOW, disables it.
    usable_ = errno == ENOENT;
    return;
  }
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > MAX_LOCK_FILE_BYTES) {
    usable_ = false;
    return;
  }
  mode_ = st.st_mode & 0777;
  existed_ = true;
  auto read = read_descriptor(fd, {.max_bytes = MAX_LOCK_FILE_BYTES, .utf8 = true});
  auto* text = std::get_if<FileContents>(&read);
  if (text == nullptr) {
    usable_ = false;
    return;
  }
  std::string_view rest = text->bytes;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A CR is removed only before a newline, so a CR at the end of an unterminated last line is
    // kept.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // try_emplace keeps the first line for a key, so later duplicate lines never shadow it.
    if (auto key = entry_key(line)) first_line_.try_emplace(std::string(*key), lines_.size());
    lines_.emplace_back(line);
    // An unterminated last line is still kept, and a trailing newline adds no empty line because
    // `rest` becomes empty.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

std::optional<std::size_t> LockFile::entry_of(std::string_view key) const {
  // The index holds only text before a first space, so keys containing a space fall back to
  // scanning every line.
  if (key.find(' ') == std::string_view::npos) {
    auto it = first_line_.find(key);
    if (it == first_line_.end()) return std::nullopt;
    return it->second;
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (is_entry_of(lines_[i], key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> LockFile::find(std::string_view key) const {
  const auto line = entry_of(key);
  if (!line) return std::nullopt;
  // The value starts right after the key, with leading white space removed: for the line "port
  // 8080" and key "port" it is "8080".
  std::string_view value = std::string_view(lines_[*line]).substr(key.size());
  value.remove_prefix(indentation(value));
  return value;
}

void LockFile::store(std::string_view key, std::string_view value) {
  std::string entry(key);
  entry += ' ';
  entry += value;
  changed_ = true;
  if (const auto line = entry_of(key)) {
    // The new line names the same entry as the old one, so the index stays right.
    lines_[*line] = std::move(entry);
    return;
  }
  first_line_.try_emplace(std::string(*entry_key(entry)), lines_.size());
  lines_.push_back(std::move(entry));
}

bool LockFile::save(int dir_fd, std::string_view name) {
  // Having nothing to write counts as success, and an unusable file is never touched.
  if (!usable_ || !changed_) return true;
  if (dir_fd < 0) return false;
  std::string text;
  std::size_t size = 0;
  for (const auto& line : lines_) size += line.size() + 1;
  text.reserve(size);
  for (const auto& line : lines_) {
    text += line;
    text += '\n';
  }
  // A name no other writer uses: the process, and a counter for the writers of this process.
  static std::atomic<unsigned> counter{0};
  const std::string target(name);
  std::string temp;
  int fd = -1;
  // O_EXCL fails on an existing name, so up to 16 counter values are tried; any error other than
  // EEXIST gives up at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // fchmod runs only for a file that existed, so a new file keeps 0644 less the umask; fsync puts
  // the data on disk before the rename makes it visible.
  bool ok = (!existed_ || ::fchmod(fd, mode_) == 0) && write_descriptor(fd, text) == 0 &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return false;
  }
  ::fsync(dir_fd);  // the rename itself reaches the disk
  changed_ = false;
  existed_ = true;
  return true;
}

LockFiles::LockFiles(std::string_view base) : base_(lock_dir(base)) {}

int LockFiles::open_dir(std::string_view dir) const {
  // The base directory is the caller's choice and is opened as given.
  const int root = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0 || dir == base_) return root;
  std::error_code ec;
  const fs::path canonical_base = fs::canonical(base_, ec);
  const fs::path canonical_dir = ec ? fs::path() : fs::canonical(fs::path(std::string(dir)), ec);
  const fs::path inside = canonical_dir.lexically_relative(canonical_base);
  // The result is empty when the paths share no root and starts with ".." outside the base; the
  // base spelled differently gives ".", which the loop skips.
  if (ec || inside.empty() || *inside.begin() == "..") {
    ::close(root);
    return -1;
  }
  int fd = root;
  // Each part is opened from the previous descriptor with O_NOFOLLOW, so a link anywhere below the
  // base ends the walk with -1; the previous descriptor is closed at every step.
  for (const auto& part : inside) {
    if (part == ".") continue;
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

LockFile& LockFiles::file(std::string_view dir) {
  if (auto it = by_dir_.find(dir); it != by_dir_.end()) return *it->second;
  const int fd = open_dir(dir);
  FdCloser closer{fd};
  // Two spellings of one directory share its lock file, so neither write undoes the other.
  struct stat st {};
  std::optional<DirId> id;
  if (fd >= 0 && ::fstat(fd, &st) == 0) id = DirId{st.st_dev, st.st_ino};
  if (id) {
    if (auto known = by_id_.find(*id); known != by_id_.end()) {
      by_dir_.insert({std::string(dir), known->second});
      return *known->second;
    }
  }
  Held& held = held_.emplace_back();
  held.dir = std::string(dir);
  held.id = id;
  if (id) {
    held.file.load(fd, LOCK_FILE_NAME);
    ++reads_;
    by_id_.insert({*id, &held.file});
  } else {
    // Without an identity the file is unusable and is never indexed by id, so each spelling of
    // such a directory gets its own entry.
    held.file.load(-1, LOCK_FILE_NAME);
  }
  by_dir_.insert({std::string(dir), &held.file});
  return held.file;
}

std::optional<std::string> LockFiles::find(std::string_view dir, std::string_view key) {
  if (auto value = file(dir).find(key)) return std::string(*value);
  return std::nullopt;
}

void LockFiles::store(std::string_view dir, std::string_view key, std::string_view value) {
  file(dir).store(key, value);
}

void LockFiles::save() {
  for (Held& held : held_) {
    if (!held.id || !held.file.usable() || !held.file.changed()) continue;
    const int fd = open_dir(held.dir);
    FdCloser closer{fd};
    // Written only into the directory it was read from.
    struct stat st {};
    // When the path now leads to another directory than the one read, the write is skipped, so no
    // other directory's lock file is replaced.
    if (fd < 0 || ::fstat(fd, &st) != 0 || DirId{st.st_dev, st.st_ino} != *held.id) continue;
    if (held.file.save(fd, LOCK_FILE_NAME)) ++writes_;
  }
}

}  // namespace kivo
