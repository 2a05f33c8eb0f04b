// Line-level reading of record-lines text: checking the prologue, classifying non-indented lines
// and reading `!fields` declarations. The state lives in `ReaderCore`, shared by the record
// gatherer (for the text and the file reader) and record building.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/kivol/interrupt_poll.hpp"
#include "kivo/kivol/model.hpp"
#include "kivo/kivol/pattern_cache.hpp"

namespace kivo {

// One line of a text held in memory: [start, end) without LF and without one trailing CR.
struct LineSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t line = 0;
};

// Bytes of input before the end of the prologue line. Without a bound, the prologue search of
// an endless input without a prologue (a device such as /dev/zero) never ends.
inline constexpr std::size_t MAX_KIVOL_PROLOGUE_BYTES = 16777216;

// Memory the field lists of one read may take, charged per declaration at what it costs (the
// declaration, its texts and its slot in the list's blank record). Every field list is kept for
// the whole read, so without this bound a stream of `!fields` lines would grow without end
// (MAX_KIVOL_FIELD_LISTS lists of MAX_KIVOL_FIELDS fields would take tens of gigabytes).
inline constexpr std::size_t MAX_KIVOL_FIELD_LIST_BYTES = 128 * 1024 * 1024;

struct ReaderCore {
  std::optional<LineSpan> pushed_back;
  std::optional<std::size_t> current_field_list;
  std::vector<Diagnostic> pending_diagnostics;  // orphan lines not yet given to a record
  std::vector<FieldList> field_lists;
  std::size_t position = 0;  // text reader only
  std::size_t next_line = 1;
  std::size_t next_record = 0;
  std::uint32_t version = 0;
  bool in_block_comment = false;
  bool done = false;  // a done reader yields nothing more
  bool validate = false;
  std::size_t field_list_bytes = 0;  // charged against MAX_KIVOL_FIELD_LIST_BYTES
  InterruptCheck interrupt;          // polled every KIVOL_INTERRUPT_POLL_INTERVAL lines
  PatternCache patterns;             // validating mode
};

// True when the line begins with white space; such lines never reach `classify`.
bool is_indented(std::string_view line);

// PERF: true when the line begins with an ASCII character that is not white space, so that it
// is neither blank nor indented without trimming it.
inline bool starts_plainly(std::string_view line) {
  if (line.empty()) return false;
  const auto c = static_cast<unsigned char>(line[0]);
  return c > ' ' && c < 0x80;
}

// PERF: true for a line that is a record line as it stands: it starts plainly, not with `#`, `!`
// or `/`, outside a block comment. Most record lines pass, and skip trimming and `classify`.
inline bool plainly_record_line(const ReaderCore& core, std::string_view line) {
  return starts_plainly(line) && !core.in_block_comment && line[0] != '#' && line[0] != '!' &&
         line[0] != '/';
}

// One line met while searching the prologue (see `find_prologue` in kivol/record_gatherer.hpp).
// Blank lines, comments and block comments are skipped; the first other line must be the prologue.
enum class PrologueScan { Skipped, Found };
std::optional<KivolError> scan_prologue(ReaderCore& core, std::string_view line, std::size_t number,
                                        PrologueScan* scan);
// The error when the input ends before any prologue; `last_line` is the last line read.
KivolError missing_prologue(std::size_t last_line);
// The error when MAX_KIVOL_PROLOGUE_BYTES pass without a prologue; `line` is the line being read.
KivolError prologue_too_far(std::size_t line);

// Checks a trimmed prologue line; nothing when it declares the supported version.
std::optional<KivolError> parse_prologue(std::string_view trimmed, std::size_t number);

// Classifies a trimmed, non-blank, non-indented line. `*is_record` is true for a record line and
// false for a line that was consumed (comment, toggle, repeated prologue, field list).
std::optional<KivolError> classify(ReaderCore& core, std::string_view trimmed, std::size_t number,
                                   bool* is_record);

// Reads the declarations after "!fields" and makes them the field list in effect.
// Reads one trimmed, non-empty field declaration (a piece of a `!fields` line) into `decl`.
std::optional<KivolError> parse_declaration(std::string_view piece, std::size_t line,
                                            FieldDecl& decl);
std::optional<KivolError> parse_field_list(ReaderCore& core, std::string_view trimmed,
                                           std::size_t number);

// Orphan-line diagnostics kept between two records. A stream promises to hold one record in
// memory; without this bound a file of indented lines alone would pile up diagnostics without end.
// Further orphan lines before the next record are discarded without a diagnostic.
inline constexpr std::size_t MAX_PENDING_ORPHANS = 65536;

// Adds an `OrphanBlockLine` diagnostic for an indented line outside any record (at most
// MAX_PENDING_ORPHANS between two records).
void note_orphan(ReaderCore& core, std::string_view trimmed, std::size_t number);

}  // namespace kivo
