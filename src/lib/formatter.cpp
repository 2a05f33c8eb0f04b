// Canonical formatter: rewrites KIVO text line by line (never through the value tree), so every
// key line is kept exactly as written; only order, indentation, comments and blank lines change.
//
// The layout never changes what the text means: sibling keys are sorted only between list items
// and flag directives, which stay where they were; a list item keeps the lines below it; "|+"
// blocks keep their relative indentation. The rules cannot see everything the parser does (a
// comment line seen by the look-ahead of an empty key, lines nested past the depth limit, ...), so
// a result that the parser does not read line for line as the input is checked against the parse
// of the input, and a text the layout would change is returned as it was.
//
// PERF: the text is read once through a line cursor. The node tree is flat: entries live in one
// array in document order, refer to the text by offset and to their owner by index; the children
// of every entry are gathered into contiguous ranges once, after parsing. Formatting allocates a
// handful of arrays, never per line.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "kivo/detail/key_order.hpp"
#include "kivo/detail/parser_internals.hpp"
#include "kivo/document_equivalence.hpp"
#include "kivo/kivo.hpp"
#include "kivo/limits.hpp"
#include "kivo/parser.hpp"
#include "lib/lowercase.hpp"

namespace kivo {

namespace {

constexpr std::uint32_t kTopLevel = UINT32_MAX;  // owner of the top-level entries

// A piece of the input text; the input is at most MAX_TEXT_BYTES, so 32 bits address it.
struct Span {
  std::uint32_t offset;
  std::uint32_t size;
};

enum class EntryKind : std::uint8_t {
  Key,        // a key line; sorted among the neighbouring key lines of its level
  Item,       // a "- " line; its deeper lines are its children
  Directive,  // a flag directive ("!active", "#!mode:..."), which governs the lines after it
  Content,    // a line of a block, written as it is read
};

struct FmtEntry {
  Span text;             // trimmed; for a "|+" block line, from the kept indentation on
  std::uint32_t parent;  // enclosing entry, or kTopLevel
  EntryKind kind;
  bool bare;  // a key line with neither value nor children: a "- " line after it makes it a list
};

struct FmtTree {
  std::string_view source;
  std::vector<FmtEntry> entries;

  std::string_view text(Span span) const { return source.substr(span.offset, span.size); }
};

// PERF: these run on every line; plain character tests, no comparison calls.
bool is_mode_line(std::string_view text) {
  return text.size() >= 7 && std::memcmp(text.data(), "#!mode:", 7) == 0;
}

bool is_comment(std::string_view text) {
  return !text.empty() && ((text[0] == '#' && !is_mode_line(text)) ||
                           (text[0] == '/' && text.size() > 1 && text[1] == '/'));
}

bool is_item(std::string_view text) {
  return text.size() > 1 && text[0] == '-' && text[1] == ' ';
}

// Flag directives and "#!mode:" lines: they go into the header, or stay in place in the body.
bool is_flag_line(std::string_view text) {
  if (text.empty() || (text[0] != '!' && text[0] != '#')) return false;
  return text == "!llm" || text == "!lock" || text == "!tool" || text == "!active" ||
         text == "!schema" || is_mode_line(text);
}

// Lines the parser takes as directives wherever they are, also inside a block.
bool is_directive(std::string_view text) {
  return is_flag_line(text) || text.starts_with("!include ") || text.starts_with("!use ");
}

// The non-empty lines of the text, one at a time: trimmed text and indentation in bytes. A
// carriage return before a line feed is dropped (trimming would drop it anyway). Comment lines
// are passed over unless `advance` is asked to keep them (the content of blocks keeps them), and
// so are "###" comment sections, but for the directives in them.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) { load(false); }

  bool done() const { return !has_line_; }
  std::string_view text() const { return trimmed_; }
  std::size_t indent() const { return indent_; }
  std::size_t position() const { return next_; }  // grows with every line consumed
  void advance(bool keep_comments = false) { load(keep_comments); }

 private:
  void load(bool keep_comments) {
    has_line_ = false;
    while (next_ <= text_.size()) {
      std::size_t end = text_.find('\n', next_);
      if (end == std::string_view::npos) end = text_.size();
      const std::string_view raw = text_.substr(next_, end - next_);
      next_ = end + 1;
      indent_ = indentation(raw);
      trimmed_ = trim(raw.substr(indent_));
      if (trimmed_ == "###") {
        in_section_ = !in_section_;
        continue;
      }
      if (trimmed_.empty() || (!keep_comments && is_comment(trimmed_))) continue;
      // The parser reads directives inside comment sections too.
      if (in_section_ && !((trimmed_[0] == '!' || trimmed_[0] == '#') && is_directive(trimmed_))) {
        continue;
      }
      has_line_ = true;
      return;
    }
  }

  std::string_view text_;
  std::size_t next_ = 0;
  std::string_view trimmed_;
  std::size_t indent_ = 0;
  bool has_line_ = false;
  bool in_section_ = false;  // between two "###" lines
};

Span span_of(const FmtTree& tree, std::string_view piece) {
  return Span{static_cast<std::uint32_t>(piece.data() - tree.source.data()),
              static_cast<std::uint32_t>(piece.size())};
}

// Reads the text into entries. Invariant: a call of `level` made for a line at exactly
// `min_indent` consumes at least that line, so the caller always advances; only a call beyond
// the depth limit consumes nothing, and its caller then drops the line.
class FmtParser {
 public:
  FmtParser(LineCursor& lines, FmtTree& tree) : lines_(lines), tree_(tree) {}

  void level(std::size_t min_indent, int depth, std::uint32_t parent) {
    // Child levels deeper than this are not read: it bounds the recursion of `fmt_parse` and
    // `fmt_emit` on hostile indentation (such a text is then returned unchanged).
    if (depth > MAX_NESTING_DEPTH) return;
    while (!lines_.done() && lines_.indent() >= min_indent) {
      const std::string_view line = lines_.text();
      if (lines_.indent() > min_indent) {
        // Indented lines before the first entry of the text belong to the same object.
        const std::size_t before = lines_.position();
        level(lines_.indent(), depth + 1, parent);
        if (lines_.position() == before) lines_.advance();
        continue;
      }
      const auto self = static_cast<std::uint32_t>(tree_.entries.size());
      if (is_flag_line(line)) {
        tree_.entries.push_back(
            FmtEntry{span_of(tree_, line), parent, EntryKind::Directive, false});
        lines_.advance();
        continue;
      }
      const bool item = is_item(line);
      bool empty_value = false, block = false, keep_indentation = false;
      if (!item && parser_detail::split_key_line(line, key_line_)) {
        empty_value = key_line_.value.empty();
        block = key_line_.value == "|" || key_line_.value == "|+";
        keep_indentation = key_line_.value == "|+";
      }
      tree_.entries.push_back(
          FmtEntry{span_of(tree_, line), parent, item ? EntryKind::Item : EntryKind::Key, false});
      lines_.advance(block);
      const std::size_t before = tree_.entries.size();
      if (block) {
        block_body(min_indent, self, keep_indentation);
      } else {
        body(min_indent, depth, self);
      }
      tree_.entries[self].bare = empty_value && !block && tree_.entries.size() == before;
    }
  }

 private:
  // The deeper lines below an entry: levels of their own.
  void body(std::size_t min_indent, int depth, std::uint32_t self) {
    while (!lines_.done() && lines_.indent() > min_indent) {
      const std::size_t before = lines_.position();
      level(lines_.indent(), depth + 1, self);
      if (lines_.position() == before) lines_.advance();
    }
  }

  // Every deeper line of a block is its content, comment lines too; a shallower comment line does
  // not end the block. With `keep_indentation` ("|+"), a line keeps what lies beyond the
  // indentation of the block's first line, cut as the parser cuts it.
  void block_body(std::size_t min_indent, std::uint32_t self, bool keep_indentation) {
    std::optional<std::size_t> base;
    while (!lines_.done() && (lines_.indent() > min_indent || is_comment(lines_.text()))) {
      const std::string_view line = lines_.text();
      const std::size_t indent = lines_.indent();
      if (indent > min_indent) {
        std::string_view content = line;
        if (keep_indentation) {
          // The parser reads neither comment nor directive lines into the block, so they do not
          // fix its base indentation.
          const bool read = !is_comment(line) && !(line[0] == '!' && is_directive(line));
          if (!base && read) base = indent;
          const std::string_view raw(line.data() - indent, indent + line.size());
          if (base) content = raw.substr(indentation_within(raw, std::min(*base, indent)));
        }
        tree_.entries.push_back(FmtEntry{span_of(tree_, content), self, EntryKind::Content, false});
      }
      lines_.advance(true);
    }
  }

  LineCursor& lines_;
  FmtTree& tree_;
  parser_detail::KeyLineView key_line_;  // scratch, reused for every key line
};

// Contiguous ranges of one array grouped by owner; group g is order[start[g] .. start[g + 1]).
// Group 0 holds the top level, group i + 1 the node i. Within a group, document order.
struct Groups {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> order;
};

template <class OwnerOf>
Groups group_by_owner(std::size_t node_count, std::size_t count, OwnerOf owner_of) {
  Groups g;
  g.start.assign(node_count + 2, 0);
  const auto slot = [&](std::size_t e) {
    const std::uint32_t owner = owner_of(e);
    return owner == kTopLevel ? 0 : std::size_t{owner} + 1;
  };
  for (std::size_t e = 0; e < count; ++e) ++g.start[slot(e) + 1];
  for (std::size_t s = 1; s < g.start.size(); ++s) g.start[s] += g.start[s - 1];
  g.order.resize(count);
  std::vector<std::uint32_t> fill(g.start.begin(), g.start.end() - 1);
  for (std::size_t e = 0; e < count; ++e) g.order[fill[slot(e)]++] = static_cast<std::uint32_t>(e);
  return g;
}

// The key part of a node line: the text up to the first white space, "(", ":" or "[". `plain` is
// set when it is ASCII without capitals, so lower-casing would not change it.
std::string_view key_prefix(std::string_view text, bool* plain) {
  bool ascii_lower = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '(' || c == ':' || c == '[' || c == ' ' || (c >= '\t' && c <= '\r')) {
      *plain = ascii_lower;
      return text.substr(0, i);
    }
    if (c >= 0x80) {
      if (unicode_space_at(text, i) != 0) {
        *plain = false;
        return text.substr(0, i);
      }
      ascii_lower = false;
    } else if (c >= 'A' && c <= 'Z') {
      ascii_lower = false;
    }
  }
  *plain = ascii_lower;
  return text;
}

// One sibling being sorted, by the head of its key first (key_order.hpp). Ties go to document
// order (node index), which makes the sort stable.
struct SortEntry {
  std::uint64_t head;
  std::string_view key;
  std::uint32_t node;

  void set_key(std::string_view k) {
    key = k;
    head = key_head(k);
  }
  bool operator<(const SortEntry& other) const {
    if (head != other.head) return head < other.head;
    if (const int c = key.compare(other.key); c != 0) return c < 0;
    return node < other.node;
  }
};

// Sorts every run of neighbouring key lines among siblings by key; items, directives and block
// lines stay in place. Equal keys keep document order, so the result does not depend on the sort
// and formatting twice changes nothing. A bare key that ends a run stays last: a "- " line after
// it (the item ending the run, or one further on) makes it a list, and must still follow it.
void fmt_sort(const FmtTree& tree, Groups& children) {
  // Scratch reused for every run: the entries, and the lower-cased keys that differ from the
  // text (their views are taken once the buffer has stopped growing).
  std::vector<SortEntry> level;
  std::string folded;
  struct Folded {
    std::size_t entry, at, size;
  };
  std::vector<Folded> folded_keys;
  const auto sort_run = [&](std::uint32_t* first, std::uint32_t* last) {
    if (last - first >= 1 && tree.entries[last[-1]].bare) --last;
    if (last - first < 2) return;
    level.clear();
    folded.clear();
    folded_keys.clear();
    for (auto* it = first; it != last; ++it) {
      bool plain;
      const std::string_view prefix = key_prefix(tree.text(tree.entries[*it].text), &plain);
      SortEntry entry{0, {}, *it};
      if (plain) {
        entry.set_key(prefix);
      } else {
        const std::size_t at = folded.size();
        append_lowercase(folded, prefix);
        folded_keys.push_back(Folded{level.size(), at, folded.size() - at});
      }
      level.push_back(entry);
    }
    for (const Folded& f : folded_keys) {
      level[f.entry].set_key(std::string_view(folded).substr(f.at, f.size));
    }
    // Text that is already canonical (the common case for a check) needs no sort at all.
    if (std::is_sorted(level.begin(), level.end())) return;
    std::sort(level.begin(), level.end());
    for (std::size_t e = 0; e < level.size(); ++e) first[e] = level[e].node;
  };
  for (std::size_t g = 0; g + 1 < children.start.size(); ++g) {
    std::uint32_t* const end = children.order.data() + children.start[g + 1];
    std::uint32_t* run = children.order.data() + children.start[g];
    for (std::uint32_t* it = run; it != end; ++it) {
      if (tree.entries[*it].kind == EntryKind::Key) continue;
      sort_run(run, it);
      run = it + 1;
    }
    sort_run(run, end);
  }
}

void fmt_emit(const FmtTree& tree, const Groups& children, std::size_t group, std::size_t indent,
              std::string& out) {
  for (std::uint32_t s = children.start[group]; s < children.start[group + 1]; ++s) {
    const std::uint32_t n = children.order[s];
    out.append(indent, ' ');
    out += tree.text(tree.entries[n].text);
    out += '\n';
    const bool has_body = children.start[n + 1] != children.start[n + 2];
    if (!has_body) continue;
    fmt_emit(tree, children, std::size_t{n} + 1, indent + 2, out);
    if (indent == 0) out += '\n';
  }
}

// The canonical layout of `text`, which the parser accepts as it is (no byte-order mark).
std::string canonical_layout(std::string_view text) {
  LineCursor lines(text);

  std::string out;
  out.reserve(text.size() + text.size() / 4 + 64);
  // Header: flag directive lines before the first other line; comments there are dropped.
  bool has_header = false;
  for (; !lines.done() && is_flag_line(lines.text()); lines.advance()) {
    if (has_header) out += '\n';
    out += lines.text();
    has_header = true;
  }
  if (has_header) out += "\n\n";

  FmtTree tree{text, {}};
  // PERF: a guess that spares most regrowth copies; pages reserved but never used are not touched.
  tree.entries.reserve(text.size() / 16);
  FmtParser(lines, tree).level(0, 0, kTopLevel);
  Groups children = group_by_owner(tree.entries.size(), tree.entries.size(),
                                   [&](std::size_t e) { return tree.entries[e].parent; });
  fmt_sort(tree, children);
  fmt_emit(tree, children, 0, 0, out);
  // Every written line ends in non-blank text, so the only trailing white space is line feeds.
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  return out;
}

// The lines of a text that the parser does not pass over as blank, each without the trailing
// white space that the parser cuts from every line.
class ReadLines {
 public:
  explicit ReadLines(std::string_view text) : rest_(text) {}

  bool next(std::string_view* line) {
    while (more_) {
      const std::size_t nl = rest_.find('\n');
      std::string_view raw = rest_.substr(0, nl);
      if (nl == std::string_view::npos) {
        more_ = false;
      } else {
        rest_.remove_prefix(nl + 1);
      }
      raw = trim_end(raw);
      if (!raw.empty()) {
        *line = raw;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view rest_;
  bool more_ = true;
};

// A line the parser passes over wherever it stands: a comment that is neither a mode line nor the
// "###" that opens or closes a comment section.
bool read_as_comment(std::string_view line) {
  const std::string_view body = line.substr(indentation(line));
  return body.starts_with("//") || (body.starts_with('#') && !is_mode_line(body) && body != "###");
}

// Whether the parser looks at the line after this one: a list item or a key line without a value
// does, to see whether a list or children follow.
bool looks_ahead(std::string_view line, parser_detail::KeyLineView& scratch) {
  const std::string_view body = line.substr(indentation(line));
  if (body.starts_with("- ")) return true;
  return parser_detail::split_key_line(body, scratch) && scratch.value.empty();
}

// Whether the parser reads `layout` line for line as it reads `text`, so that both mean the same
// without parsing either. The parser passes over blank lines (its look-ahead too) and cuts
// trailing white space from every line, so only the remaining lines count; of those, `layout` may
// lack comment lines of `text` unless the line before them looks ahead (and would see them).
//
// PERF: this is what lets `format` skip the two parses of its meaning check whenever the layout
// only changes blank lines, trailing white space, line ends and comments: text written by the
// serializer (sorted byte-wise, without the blank lines between sections) is such a text.
bool reads_line_for_line(std::string_view text, std::string_view layout) {
  ReadLines in(text), out(layout);
  std::string_view a, b;
  bool more_in = in.next(&a), more_out = out.next(&b);
  std::optional<std::string_view> shared;  // the last line both have
  parser_detail::KeyLineView scratch;
  while (more_in) {
    if (more_out && a == b) {
      shared = a;
      more_out = out.next(&b);
    } else if (!read_as_comment(a) || (shared && looks_ahead(*shared, scratch))) {
      return false;
    }
    more_in = in.next(&a);
  }
  return !more_out;
}

}  // namespace

std::variant<std::string, FormatError> format_text(std::string_view text) {
  const DocumentText input = document_text(text);
  if (input.refused) return FormatError{*input.refused};
  if (exceeds_line_limit(input.text)) return FormatError{too_many_lines_message()};
  // A document whose first key begins with U+FEFF keeps it only behind a byte-order mark.
  const auto readable = [](std::string out) {
    if (out.starts_with(BYTE_ORDER_MARK)) out.insert(0, BYTE_ORDER_MARK);
    return out;
  };
  std::string layout = canonical_layout(input.text);
  // The parser reads `out` as `layout`, after a byte-order mark, when the text is not refused.
  const bool line_for_line = layout.size() <= MAX_TEXT_BYTES && !exceeds_line_limit(layout) &&
                             reads_line_for_line(input.text, layout);
  std::string out = readable(std::move(layout));
  if (line_for_line || same_meaning(parse_for_comparison(text), parse_for_comparison(out)))
    return out;
  // The layout would change what the text means: the text is kept, ending in one line feed.
  out.assign(trim_end(input.text));
  out += '\n';
  return readable(std::move(out));
}

}  // namespace kivo
