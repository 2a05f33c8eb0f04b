/*
 * Recognises the lines of a record-lines document that are not records: the prologue search, the
 * prologue's version check, the sorting of later lines into comments, directives and records, and
 * the buffering of orphan block lines. scan_prologue and classify share ReaderCore's block-comment
 * flag, which each "###" line toggles, so lines must be passed in order. Field list lines go to
 * parse_field_list. Orphan diagnostics wait in core.pending_diagnostics until build moves them
 * into the next record.
 */
#include "kivo/kivol/reader_core.hpp"

#include <string>

#include "kivo/parser.hpp"

namespace kivo {

namespace {

KivolError error(KivolErrorKind kind, std::size_t line, std::string message) {
  return KivolError{kind, line, std::move(message)};
}

// True only when a space or tab follows the word, so both "!kivol" alone and "!kivolx 1" fail;
// callers test the bare word separately.
bool starts_with_word(std::string_view line, std::string_view word) {
  return line.size() > word.size() && line.starts_with(word) &&
         (line[word.size()] == ' ' || line[word.size()] == '\t');
}

}  // namespace

// A line counts as indented when unicode_space_at gives a nonzero result at position 0.
bool is_indented(std::string_view line) {
  return unicode_space_at(line, 0) != 0;
}

KivolError missing_prologue(std::size_t last_line) {
  return error(KivolErrorKind::MissingPrologue, last_line == 0 ? 1 : last_line,
               "document has no `!kivol <version>` prologue");
}

KivolError prologue_too_far(std::size_t line) {
  return error(KivolErrorKind::MissingPrologue, line,
               "no `!kivol <version>` prologue in the first " +
                   std::to_string(MAX_KIVOL_PROLOGUE_BYTES) + " bytes");
}

// Skips blank lines, "###" toggles, lines inside a block comment, and lines starting with "#" or
// "//", leaving scan as Skipped. The first other line must be the prologue; if it is not, its
// error ends the search.
std::optional<KivolError> scan_prologue(ReaderCore& core, std::string_view line, std::size_t number,
                                        PrologueScan* scan) {
  *scan = PrologueScan::Skipped;
  const std::string_view trimmed = trim(line);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed == "###") {
    core.in_block_comment = !core.in_block_comment;
    return std::nullopt;
  }
  if (core.in_block_comment || trimmed.starts_with('#') || trimmed.starts_with("//")) {
    return std::nullopt;
  }
  if (auto failure = parse_prologue(trimmed, number)) return failure;
  core.version = KIVOL_VERSION;
  *scan = PrologueScan::Found;
  return std::nullopt;
}

std::optional<KivolError> parse_prologue(std::string_view trimmed, std::size_t number) {
  if (!starts_with_word(trimmed, "!kivol")) {
    return error(KivolErrorKind::MissingPrologue, number,
                 "expected `!kivol <version>`, found `" + elide(trimmed) + "`");
  }
  // 6 is the length of "!kivol". starts_with_word guarantees a space or tab follows it, and trim
  // removes that gap.
  const std::string_view rest = trim(trimmed.substr(6));
  bool digits = !rest.empty();
  for (const char c : rest) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    return error(KivolErrorKind::MissingPrologue, number,
                 "prologue version must be a decimal integer, found `" + elide(rest) + "`");
  }
  // Leading zeros are allowed, so compare the value rather than the text.
  std::uint64_t version = 0;
  // Stops once the value passes UINT32_MAX, so a long run of digits cannot overflow the 64-bit
  // accumulator. For example, "0001" gives 1 and is accepted, while "2" gives UnsupportedVersion.
  for (const char c : rest) {
    version = version * 10 + static_cast<unsigned>(c - '0');
    if (version > UINT32_MAX) break;
  }
  if (version == KIVOL_VERSION) return std::nullopt;
  return error(KivolErrorKind::UnsupportedVersion, number,
               "KIVOL version `" + std::string(rest) +
                   "` is not supported (this build implements " + std::to_string(KIVOL_VERSION) +
                   ")");
}

// Sets is_record for any line that is not a "###" toggle, a comment or a directive. A second
// prologue with a valid version is accepted silently, because parse_prologue returns nothing. A
// bad version, a malformed field list or an unknown "!" line ends the read.
std::optional<KivolError> classify(ReaderCore& core, std::string_view trimmed, std::size_t number,
                                   bool* is_record) {
  *is_record = false;
  if (trimmed == "###") {
    core.in_block_comment = !core.in_block_comment;
    return std::nullopt;
  }
  if (core.in_block_comment || trimmed.starts_with('#')) return std::nullopt;
  if (trimmed.starts_with('!')) {
    // The bare "!fields" is tested separately because starts_with_word needs a space or tab after
    // the word.
    if (trimmed == "!fields" || starts_with_word(trimmed, "!fields")) {
      return parse_field_list(core, trimmed, number);
    }
    if (trimmed == "!kivol" || starts_with_word(trimmed, "!kivol")) {
      return parse_prologue(trimmed, number);
    }
    std::string message = "`";
    message += elide(trimmed);
    message += "` is neither a prologue nor a field list; a record starting with `!` must quote it";
    return error(KivolErrorKind::UnknownDirective, number, std::move(message));
  }
  if (trimmed.starts_with("//")) return std::nullopt;
  *is_record = true;
  return std::nullopt;
}

void note_orphan(ReaderCore& core, std::string_view trimmed, std::size_t number) {
  // Orphans beyond MAX_PENDING_ORPHANS are dropped with no diagnostic, which bounds the buffer.
  // Each diagnostic carries core.next_record, the index of the record that will receive it.
  if (core.pending_diagnostics.size() >= MAX_PENDING_ORPHANS) return;
  core.pending_diagnostics.push_back(
      Diagnostic{DiagnosticKind::OrphanBlockLine,
                 "indented line `" + elide(trimmed) + "` has no open record; discarded",
                 core.next_record, number});
}

}  // namespace kivo
