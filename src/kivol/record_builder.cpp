#include "kivol/record_builder.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kivo/parser.hpp"
#include "kivol/inline_values.hpp"

namespace kivo {

namespace {

bool is_wsp(char c) {
  return c == ' ' || c == '\t';
}

// The first ";" of `line` from `pos`, or its size.
std::size_t find_semicolon(std::string_view line, std::size_t pos) {
  // PERF: parts are short, so eight bytes at a time beat a library search call.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    for (; pos + 8 <= line.size(); pos += 8) {
      std::uint64_t word;
      std::memcpy(&word, line.data() + pos, 8);
      const std::uint64_t x = word ^ (kOnes * ';');
      // The lowest byte flagged is the first zero byte of x (flags above it may be false).
      const std::uint64_t zero = (x - kOnes) & ~x & (kOnes << 7);
      if (zero != 0) return pos + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
  }
  while (pos < line.size() && line[pos] != ';') ++pos;
  return pos;
}

struct PartSplitter {
  std::string_view line;
  std::size_t pos = 0;
  bool finished = false;

  // The next part; `quoted` tells a quoted part (never converted) from a plain one.
  std::string_view next(bool* quoted) {
    *quoted = false;
    while (pos < line.size() && is_wsp(line[pos])) ++pos;
    if (pos == line.size()) {
      finished = true;
      return {};
    }
    const char c = line[pos];
    if (c == '"' || c == '\'') {
      const std::size_t close = line.find(c, pos + 1);
      if (close != std::string_view::npos) {
        std::size_t after = close + 1;
        while (after < line.size() && is_wsp(line[after])) ++after;
        if (after == line.size() || line[after] == ';') {
          *quoted = true;
          const std::string_view text = line.substr(pos + 1, close - pos - 1);
          finished = after == line.size();
          pos = after + 1;
          return text;
        }
      }
    }
    const std::size_t semi = find_semicolon(line, pos);
    std::size_t end = semi;
    while (end > pos && is_wsp(line[end - 1])) --end;
    finished = semi == line.size();
    const std::string_view text = line.substr(pos, end - pos);
    pos = semi + 1;
    return text;
  }
};

// PERF: a line of at most 64 bytes without quotes is split with masks of its semicolons and of
// its bytes other than spaces and tabs, which need no loop over bytes. Its parts are exactly
// those of a PartSplitter.
class MaskSplitter {
 public:
  // False for a line it does not split.
  bool start(std::string_view line) {
#if defined(__SSE2__)
    // Loads stay within the line: its last 16 bytes are loaded from its end.
    const std::size_t size = line.size();
    if (size < 16 || size > 64) return false;
    std::uint64_t semis = 0, blanks = 0, quotes = 0;
    // The bytes from `at`, as masks of the whole line (a byte seen twice sets its bit twice).
    const auto add = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
      const auto mask = [&](char c) {
        return std::uint64_t{static_cast<std::uint32_t>(
                   _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))))}
               << at;
      };
      semis |= mask(';');
      blanks |= mask(' ') | mask('\t');
      quotes |= mask('"') | mask('\'');
    };
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) add(at);
    if (at < size) add(size - 16);
    if (quotes != 0) return false;
    line_ = line;
    semis_ = semis;
    solid_ = ~blanks & below(size);
    return true;
#else
    (void)line;
    return false;
#endif
  }

  bool finished = false;

  std::string_view next(bool* quoted) {
    *quoted = false;
    const std::uint64_t from = solid_ & ~below(pos_);
    if (from == 0) {
      finished = true;
      return {};
    }
    const auto first = static_cast<std::size_t>(std::countr_zero(from));
    const std::uint64_t later = semis_ & ~below(first);
    const std::size_t semi =
        later == 0 ? line_.size() : static_cast<std::size_t>(std::countr_zero(later));
    const std::uint64_t inside = solid_ & below(semi) & ~below(first);
    const std::size_t end =
        inside == 0 ? first : static_cast<std::size_t>(64 - std::countl_zero(inside));
    finished = semi == line_.size();
    pos_ = semi + 1;
    return line_.substr(first, end - first);
  }

 private:
  // The bits below bit `n` (all of them from 64 on).
  static std::uint64_t below(std::size_t n) {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  }

  std::string_view line_;
  std::uint64_t semis_ = 0, solid_ = 0;
  std::size_t pos_ = 0;
};

std::string count_message(std::size_t parts, std::size_t arity) {
  return "record has " + std::to_string(parts) + " inline part(s), field list declares " +
         std::to_string(arity) + "; ";
}

// The parts `splitter` gives, read into `values` as `read_inline` says.
template <class Splitter>
void read_parts(const FieldList& list, Splitter& splitter, std::size_t index, std::size_t line,
                std::vector<FieldSlot>& values, std::vector<Diagnostic>& out) {
  std::size_t parts = 0, filled = 0;
  while (!splitter.finished) {
    bool quoted = false;
    const std::string_view text = splitter.next(&quoted);
    ++parts;
    if (filled == list.arity) continue;
    const InlineField field = list.inline_fields[filled++];
    FieldSlot& value = values[field.field];
    value.text = text;
    value.quoted = quoted;
    if (quoted) {
      value.inline_value = ScalarView::of_text(text);
    } else if (!text.empty() && !convert_plain(text, field.type, value.inline_value)) {
      const FieldDecl& decl = list.fields[field.field];
      out.push_back(Diagnostic{DiagnosticKind::CastFailed,
                               "field `" + decl.name + "`: `" + elide(text) + "` is not a valid " +
                                   *decl.declared_type(),
                               index, line});
    }
  }
  if (filled < list.arity) {
    out.push_back(Diagnostic{DiagnosticKind::MissingFields,
                             count_message(parts, list.arity) +
                                 std::to_string(list.arity - filled) +
                                 " trailing field(s) set to null",
                             index, line});
  } else if (parts > list.arity) {
    out.push_back(Diagnostic{
        DiagnosticKind::ExtraFields,
        count_message(parts, list.arity) + std::to_string(parts - list.arity) + " discarded", index,
        line});
  }
}

// Fills the inline fields from the record line. `values` holds one null slot per declared field.
void read_inline(const FieldList& list, std::string_view record_line, std::size_t index,
                 std::size_t line, std::vector<FieldSlot>& values, std::vector<Diagnostic>& out) {
  // Only a line whose first byte is ";" or white space can trim to ";".
  const char first = record_line.empty() ? '\0' : record_line[0];
  if ((first == ';' || !starts_plainly(record_line)) && trim(record_line) == ";") return;
  MaskSplitter fast;
  if (fast.start(record_line)) {
    read_parts(list, fast, index, line, values, out);
  } else {
    PartSplitter splitter{record_line};
    read_parts(list, splitter, index, line, values, out);
  }
}

// Matches the block's top-level keys, taken in byte order, to the declared fields: a block
// field's slot gets the key's entry; any other key is reported.
void match_block(const FieldList& list, RecordSlots& record, std::size_t line,
                 BlockKeyLines& key_lines) {
  const std::vector<std::string_view>& keys = record.block_keys;
  std::vector<std::size_t>& order = record.block_order;
  order.resize(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  for (const std::size_t entry : order) {
    const std::string_view key = keys[entry];
    // The blank object holds exactly the declared fields in declaration order, so a key's
    // position in it is its declaration index.
    const auto declared = list.blank.find(key);
    const std::size_t field = static_cast<std::size_t>(declared - list.blank.begin());
    if (declared != list.blank.end() && list.fields[field].block) {
      record.fields[field].block_entry = entry;
    } else if (declared != list.blank.end()) {
      record.diagnostics.push_back(
          Diagnostic{DiagnosticKind::BlockFieldNotDeclared,
                     "block key `" + std::string(key) +
                         "` matches a field that is not declared [block]; inline value kept",
                     record.index, key_lines.line_of(key, line)});
    } else {
      record.diagnostics.push_back(
          Diagnostic{DiagnosticKind::UnknownBlockKey,
                     "block key `" + std::string(key) + "` matches no declared field", record.index,
                     key_lines.line_of(key, line)});
    }
  }
}

// Parses the block text (not blank) and gives its top-level values to the block fields: into
// the user's `BlockValues` when set, else as trees.
void read_block(const FieldList& list, std::string_view text, bool validate, std::size_t line,
                BlockKeyLines& key_lines, RecordSlots& record) {
  record.block_keys.clear();
  if (BlockValues* sink = record.block_values) {
    sink->parse(text, record.block_keys);
    match_block(list, record, line, key_lines);
    if (validate) {
      for (FieldSlot& slot : record.fields) {
        if (slot.block_entry != kNoBlockEntry) slot.inline_value = sink->scalar(slot.block_entry);
      }
    }
    return;
  }
  ParseResult block = parse_with(text, false);
  Object* entries = block.root.if_object();
  if (entries == nullptr) return;
  for (const auto& entry : *entries) record.block_keys.push_back(entry.first);
  match_block(list, record, line, key_lines);
  for (FieldSlot& slot : record.fields) {
    if (slot.block_entry == kNoBlockEntry) continue;
    slot.block = std::move(entries->nth(slot.block_entry).value());
    slot.block_entry = kNoBlockEntry;
  }
  record.block_keys.clear();  // they view the tree's keys, freed here
}

}  // namespace

std::string_view trim_wsp(std::string_view text) {
  while (!text.empty() && is_wsp(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_wsp(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t BlockKeyLines::line_of(std::string_view key, std::size_t fallback) {
  if (!lines_) {
    lines_.emplace();
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos <= block_.size();) {
      std::size_t lf = block_.find('\n', pos);
      if (lf == std::string_view::npos) lf = block_.size();
      std::string_view line = block_.substr(pos, lf - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      pos = lf + 1;
    }
    std::size_t common = SIZE_MAX;
    for (const auto line : lines) {
      if (!is_blank(line)) common = std::min(common, indentation(line));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view trimmed = trim(lines[i]);
      if (trimmed.empty() || indentation(lines[i]) != common) continue;
      if (std::string_view("!#(-/:[").find(trimmed[0]) != std::string_view::npos) continue;
      const std::string_view name = trimmed.substr(0, trimmed.find_first_of(" \t(:["));
      if (!lines_->contains(name)) lines_->emplace(std::string(name), block_line_ + i);
    }
  }
  const auto found = lines_->find(key);
  return found == lines_->end() ? fallback : found->second;
}

void build(ReaderCore& core, const RecordInput& input, RecordSlots& out) {
  out.index = core.next_record++;
  out.line = input.line;
  out.field_list = input.field_list;
  // The pending orphan diagnostics become the record's first; swapping keeps both buffers.
  out.diagnostics.clear();
  out.diagnostics.swap(core.pending_diagnostics);
  const FieldList& list = core.field_lists[input.field_list];
  if (input.text.truncated) {
    out.diagnostics.push_back(Diagnostic{DiagnosticKind::RecordTruncated,
                                         "record is " + std::to_string(input.text.size) +
                                             " bytes, truncated to the " +
                                             std::to_string(MAX_KIVOL_RECORD_BYTES) + " byte limit",
                                         out.index, input.line});
  }
  out.fields.resize(list.fields.size());
  for (FieldSlot& slot : out.fields) {
    slot.inline_value = ScalarView{};
    slot.block.reset();
    slot.block_entry = kNoBlockEntry;
    slot.text = {};
    slot.quoted = false;
  }
  read_inline(list, input.text.record_line, out.index, input.line, out.fields, out.diagnostics);
  BlockKeyLines key_lines(input.text.block, input.block_line);
  if (!is_blank(input.text.block)) {
    read_block(list, input.text.block, core.validate, input.line, key_lines, out);
  }
  if (core.validate) {
    check_constraints(list, input.field_list, out.fields, out.index, input.line, key_lines,
                      core.patterns, out.diagnostics);
  }
}

}  // namespace kivo
