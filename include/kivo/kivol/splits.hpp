// Cutting a record-lines file into byte ranges that separate readers can read on their own: one
// pass over the file that builds no records, only follows lines, field lists and the state a
// reader needs to start in the middle of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivo/kivol/file_reader.hpp"
#include "kivo/kivol/model.hpp"

namespace kivo {

// One `!fields` line of a file: its number and its trimmed text.
struct DeclaredFieldList {
  std::size_t line = 0;
  std::string text;
};

// Where a reader starts and stops, and what it must know there. A split starts at offset 0 (the
// reader then searches the prologue itself) or at the first non-blank, non-indented line after
// a record and its block, so a record and its block always fall in one split, and the orphan
// lines before a record in the same split as the record.
struct KivolSplit {
  std::string path;  // canonical path of the file
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t version = KIVOL_VERSION;
  std::size_t line = 1;                           // number of the line at `start`
  std::size_t index = 0;                          // index of the first record of the split
  std::size_t field_lists = 0;                    // field lists declared before `start`
  std::optional<std::size_t> current_field_list;  // the one in effect at `start`
  bool in_block_comment = false;
  // The file as the split pass saw it: size, modification time and a hash of its first bytes
  // and of the bytes around `start`.
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t fingerprint = 0;
};

struct SplitPlan {
  std::vector<KivolSplit> splits;  // in file order; they cover the file without gap or overlap
  // Every field list the pass read, in declaration order. A pass that meets a hard error (or a
  // line it does not follow, such as a directive that is not UTF-8) places no boundary after it:
  // the last split then runs to the end, and its reader reports the error.
  std::vector<DeclaredFieldList> declared;
  std::vector<FieldList> field_lists;
};

using SplitResult = std::variant<SplitPlan, KivolError, KivolIoError>;

// Splits of about `chunk_bytes` bytes each (at least 1). The prologue is checked as a file
// reader checks it, and its errors are returned.
SplitResult plan_splits(const std::string& path, std::uint64_t chunk_bytes,
                        const InterruptCheck& interrupt = {});

// The field lists a split declares, read again from their text (a split may come from anywhere:
// nothing in it is trusted). A text that does not read as a field list gives a message.
std::variant<std::vector<FieldList>, std::string> read_declared(
    const std::vector<DeclaredFieldList>& declared);

// The message when `split` does not belong to the file open as `fd` (canonical path `path`) as
// it is now; nothing when it does.
std::optional<std::string> check_split(int fd, const std::string& path, const KivolSplit& split);

// The canonical path of `path`, or nothing (errno set) when it cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace kivo
