// The lock file of `once` values: one "name value" line per entry. A run reads each lock file at
// most once and writes it back at most once, at its end; the write goes to a temporary file beside
// it that is flushed and renamed over it, so an interrupted run never leaves half a file. Links
// are never followed below the run's base directory and no file is created outside it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/value.hpp"

namespace kivo {

inline constexpr std::string_view LOCK_FILE_NAME = ".kivo.lock";
// Largest lock file read; entries are one short line per key, so real files stay far below. A
// larger file is left as it is: values are then generated without being kept.
inline constexpr std::size_t MAX_LOCK_FILE_BYTES = 64u * 1024 * 1024;

// The entries of one lock file, in memory.
class LockFile {
 public:
  // Reads `name` in the directory open as `dir_fd`. A missing file is empty. A file that cannot
  // be used safely (a link, not a regular file, unreadable, too large, not UTF-8) makes the lock
  // file unusable: nothing is read from it and nothing is written to it.
  void load(int dir_fd, std::string_view name);
  // The value of the first entry for `key`: the first line longer than the key that starts with
  // it and a space; leading white space of the value removed.
  std::optional<std::string_view> find(std::string_view key) const;
  // Replaces the first entry for `key`, or appends one.
  void store(std::string_view key, std::string_view value);
  // Writes the entries, when they changed and the file is usable, to a temporary file in
  // `dir_fd`, flushes it to disk and renames it over `name`; false when that failed.
  bool save(int dir_fd, std::string_view name);

  bool usable() const { return usable_; }
  bool changed() const { return changed_; }

 private:
  // The line of the first entry for `key`.
  std::optional<std::size_t> entry_of(std::string_view key) const;

  std::vector<std::string> lines_;
  // The text before each line's first space (the whole line when it has none) -> the first line
  // with that text: the entry of a key without spaces, found in constant time.
  Map<std::size_t> first_line_;
  mode_t mode_ = 0644;  // kept when the file is rewritten
  bool existed_ = false;
  bool usable_ = true;
  bool changed_ = false;
};

// The lock files of one resolution run, by the directory that holds them. A directory must lie
// inside the run's base directory and is reached from it without following links; otherwise its
// lock file is not used.
class LockFiles {
 public:
  explicit LockFiles(std::string_view base);

  std::optional<std::string> find(std::string_view dir, std::string_view key);
  void store(std::string_view dir, std::string_view key, std::string_view value);
  // Writes every lock file that changed. Called once, at the end of the run.
  void save();

  // Files read and written so far.
  std::size_t reads() const { return reads_; }
  std::size_t writes() const { return writes_; }

 private:
  using DirId = std::pair<dev_t, ino_t>;
  struct Held {
    std::string dir;          // as first named
    std::optional<DirId> id;  // absent when the directory could not be opened
    LockFile file;
  };

  LockFile& file(std::string_view dir);
  // `dir` opened as a directory reached from the base without following a link, or -1.
  int open_dir(std::string_view dir) const;

  std::string base_;
  std::deque<Held> held_;  // never moved: the maps point into it
  std::map<DirId, LockFile*> by_id_;
  Map<LockFile*> by_dir_;
  std::size_t reads_ = 0;
  std::size_t writes_ = 0;
};

// The directory whose lock file a document with base path `base` uses ("" means the current one).
std::string lock_dir(std::string_view base);

}  // namespace kivo
