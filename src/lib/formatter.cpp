// Canonical formatter: rewrites KIVO text line by line (never through the value tree), so every
// key line is kept exactly as written; only order, indentation, comments and blank lines change.
//
// PERF: the text is read once through a line cursor. The node tree is flat: nodes and items live
// in two arrays in document order, refer to the text by offset and to their owner by index; the
// children of every node are gathered into contiguous ranges once, after parsing. Formatting
// allocates a handful of arrays, never per line.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib.hpp"
#include "lib/lowercase.hpp"
#include "parser.hpp"

namespace kivo {

namespace {

// Child levels deeper than this are dropped: it bounds the recursion of `fmt_parse` and
// `fmt_emit` on hostile indentation.
constexpr int kMaxFormatDepth = 128;

constexpr std::uint32_t kTopLevel = UINT32_MAX;  // owner of the top-level nodes

// A piece of the input text; the input is at most MAX_TEXT_BYTES, so 32 bits address it.
struct Span {
  std::uint32_t offset;
  std::uint32_t size;
};

struct FmtNode {
  Span text;             // the key line, trimmed
  std::uint32_t parent;  // enclosing node, or kTopLevel
  bool block;            // "|" or ending in " |": all deeper lines are its content
};

struct FmtItem {
  std::uint32_t owner;
  Span text;
};

struct FmtTree {
  std::string_view source;
  std::vector<FmtNode> nodes;
  std::vector<FmtItem> items;

  std::string_view text(Span span) const { return source.substr(span.offset, span.size); }
};

// The non-empty lines of the text, one at a time: trimmed text and indentation in bytes. A
// carriage return before a line feed is dropped (trimming would drop it anyway).
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) { load(); }

  bool done() const { return !has_line_; }
  std::string_view text() const { return trimmed_; }
  std::size_t indent() const { return indent_; }
  std::size_t position() const { return next_; }  // grows with every line consumed
  void advance() { load(); }

 private:
  void load() {
    has_line_ = false;
    while (next_ <= text_.size()) {
      std::size_t end = text_.find('\n', next_);
      if (end == std::string_view::npos) end = text_.size();
      const std::string_view raw = text_.substr(next_, end - next_);
      next_ = end + 1;
      indent_ = indentation(raw);
      trimmed_ = trim(raw.substr(indent_));
      if (!trimmed_.empty()) {
        has_line_ = true;
        return;
      }
    }
  }

  std::string_view text_;
  std::size_t next_ = 0;
  std::string_view trimmed_;
  std::size_t indent_ = 0;
  bool has_line_ = false;
};

// PERF: these run on every line; plain character tests, no comparison calls.
bool is_comment(std::string_view text) {
  return !text.empty() && (text[0] == '#' || (text[0] == '/' && text.size() > 1 && text[1] == '/'));
}

bool is_item(std::string_view text) {
  return text.size() > 1 && text[0] == '-' && text[1] == ' ';
}

bool is_block_opener(std::string_view text) {
  const std::size_t n = text.size();
  return n != 0 && text[n - 1] == '|' && (n == 1 || text[n - 2] == ' ');
}

bool is_header_line(std::string_view text) {
  return text == "!llm" || text == "!lock" || text == "!tool" || text == "!active" ||
         text == "!schema" || text == "#!mode:active";
}

Span span_of(const FmtTree& tree, std::string_view piece) {
  return Span{static_cast<std::uint32_t>(piece.data() - tree.source.data()),
              static_cast<std::uint32_t>(piece.size())};
}

// Reads one level of nodes at `min_indent`. Invariant: a call made for a line at exactly
// `min_indent` that is not a comment or item consumes at least that line, so the caller always
// advances; only a call beyond the depth limit consumes nothing, and its caller then drops the
// line.
void fmt_parse(LineCursor& lines, std::size_t min_indent, int depth, std::uint32_t parent,
               FmtTree& tree) {
  if (depth > kMaxFormatDepth) return;
  while (!lines.done() && lines.indent() >= min_indent) {
    const std::string_view line = lines.text();
    const bool is_node = lines.indent() == min_indent && !is_comment(line) && !is_item(line);
    lines.advance();
    if (!is_node) continue;
    const auto self = static_cast<std::uint32_t>(tree.nodes.size());
    const bool block = is_block_opener(line);
    tree.nodes.push_back(FmtNode{span_of(tree, line), parent, block});
    while (!lines.done() && lines.indent() > min_indent) {
      const std::string_view body = lines.text();
      if (block || is_item(body)) {
        tree.items.push_back(FmtItem{self, span_of(tree, body)});
        lines.advance();
      } else if (is_comment(body)) {
        lines.advance();
      } else {
        const std::size_t before = lines.position();
        fmt_parse(lines, lines.indent(), depth + 1, self, tree);
        if (lines.position() == before) lines.advance();
      }
    }
  }
}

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
      if (is_unicode_space(text, i, nullptr)) {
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

// One sibling being sorted. The first eight key bytes are packed big-endian (zero-padded), so
// most comparisons are one integer comparison: unequal heads order like the keys, equal heads
// fall back to the keys. Ties go to document order (node index), which makes the sort stable.
struct SortEntry {
  std::uint64_t head;
  std::string_view key;
  std::uint32_t node;

  void set_key(std::string_view k) {
    key = k;
    unsigned char bytes[8] = {};
    std::memcpy(bytes, k.data(), std::min<std::size_t>(k.size(), 8));
    head = 0;
    for (const unsigned char b : bytes) head = (head << 8) | b;
  }
  bool operator<(const SortEntry& other) const {
    if (head != other.head) return head < other.head;
    if (const int c = key.compare(other.key); c != 0) return c < 0;
    return node < other.node;
  }
};

// Sorts every sibling range by key; equal keys keep document order at every level size, so the
// result does not depend on the sort and formatting twice changes nothing.
void fmt_sort(const FmtTree& tree, Groups& children) {
  // Scratch reused for every level: the entries, and the lower-cased keys that differ from the
  // text (their views are taken once the buffer has stopped growing).
  std::vector<SortEntry> level;
  std::string folded;
  struct Folded {
    std::size_t entry, at, size;
  };
  std::vector<Folded> folded_keys;
  for (std::size_t g = 0; g + 1 < children.start.size(); ++g) {
    const auto first = children.order.begin() + children.start[g];
    const auto last = children.order.begin() + children.start[g + 1];
    if (last - first < 2) continue;
    level.clear();
    folded.clear();
    folded_keys.clear();
    for (auto it = first; it != last; ++it) {
      bool plain;
      const std::string_view prefix = key_prefix(tree.text(tree.nodes[*it].text), &plain);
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
    if (std::is_sorted(level.begin(), level.end())) continue;
    std::sort(level.begin(), level.end());
    for (std::size_t e = 0; e < level.size(); ++e) first[e] = level[e].node;
  }
}

void fmt_emit(const FmtTree& tree, const Groups& children, const Groups& items, std::size_t group,
              std::size_t indent, std::string& out) {
  for (std::uint32_t s = children.start[group]; s < children.start[group + 1]; ++s) {
    const std::uint32_t n = children.order[s];
    out.append(indent, ' ');
    out += tree.text(tree.nodes[n].text);
    out += '\n';
    fmt_emit(tree, children, items, std::size_t{n} + 1, indent + 2, out);
    for (std::uint32_t t = items.start[n + 1]; t < items.start[n + 2]; ++t) {
      out.append(indent + 2, ' ');
      out += tree.text(tree.items[items.order[t]].text);
      out += '\n';
    }
    const bool has_body =
        children.start[n + 1] != children.start[n + 2] || items.start[n + 1] != items.start[n + 2];
    if (indent == 0 && has_body) out += '\n';
  }
}

}  // namespace

std::string format_text(std::string_view text) {
  text = utf8_prefix(text, MAX_TEXT_BYTES);
  LineCursor lines(text);

  std::string out;
  out.reserve(text.size() + text.size() / 4 + 64);
  // Header: directive lines before the first other line; comments there are dropped.
  bool has_header = false;
  for (; !lines.done(); lines.advance()) {
    if (is_header_line(lines.text())) {
      if (has_header) out += '\n';
      out += lines.text();
      has_header = true;
    } else if (!is_comment(lines.text())) {
      break;
    }
  }
  if (has_header) out += "\n\n";

  FmtTree tree{text, {}, {}};
  // PERF: a guess that spares most regrowth copies; pages reserved but never used are not touched.
  tree.nodes.reserve(text.size() / 16);
  tree.items.reserve(text.size() / 32);
  fmt_parse(lines, 0, 0, kTopLevel, tree);
  Groups children = group_by_owner(tree.nodes.size(), tree.nodes.size(),
                                   [&](std::size_t e) { return tree.nodes[e].parent; });
  const Groups items = group_by_owner(tree.nodes.size(), tree.items.size(),
                                      [&](std::size_t e) { return tree.items[e].owner; });
  fmt_sort(tree, children);
  fmt_emit(tree, children, items, 0, 0, out);
  // Every written line ends in non-blank text, so the only trailing white space is line feeds.
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  return out;
}

}  // namespace kivo
