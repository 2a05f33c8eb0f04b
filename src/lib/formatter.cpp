// Canonical formatter: rewrites KIVO text line by line (never through the value tree), so every
// key line is kept exactly as written; only order, indentation, comments and blank lines change.
//
// The node tree is flat: nodes and items live in two arrays in document order and point to their
// owner by index; the children of each node are gathered into contiguous ranges once, after
// parsing. So formatting allocates a handful of arrays, never per line.

#include <algorithm>
#include <cstdint>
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

// One non-empty line: trimmed text and indentation in bytes.
struct Line {
  std::string_view text;
  std::size_t indent;
};

struct FmtNode {
  std::string_view text;
  std::uint32_t parent;  // enclosing node, or kTopLevel
  bool block;            // "|" or ending in " |": all deeper lines are its content
};

struct FmtItem {
  std::uint32_t owner;
  std::string_view text;
};

struct FmtTree {
  std::vector<FmtNode> nodes;
  std::vector<FmtItem> items;
};

// Contiguous ranges of one array grouped by owner; group g is order[start[g] .. start[g + 1]).
// Group 0 holds the top level, group i + 1 the node i.
struct Groups {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> order;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_comment(std::string_view text) {
  return starts_with(text, "#") || starts_with(text, "//");
}

bool is_block_opener(std::string_view text) {
  return text == "|" || (text.size() >= 2 && text.substr(text.size() - 2) == " |");
}

bool is_header_line(std::string_view text) {
  return text == "!llm" || text == "!lock" || text == "!tool" || text == "!active" ||
         text == "!schema" || text == "#!mode:active";
}

// Returns the index of the first line not consumed. Invariant: a call made for a line at exactly
// `min_indent` that is not a comment or item consumes at least that line, so the caller always
// advances; only a call beyond the depth limit consumes nothing, and its caller then drops the
// line.
std::size_t fmt_parse(const std::vector<Line>& lines, std::size_t i, std::size_t min_indent,
                      int depth, std::uint32_t parent, FmtTree& tree) {
  if (depth > kMaxFormatDepth) return i;
  while (i < lines.size()) {
    const Line& line = lines[i];
    if (line.indent < min_indent) return i;
    ++i;
    if (line.indent > min_indent || is_comment(line.text) || starts_with(line.text, "- ")) continue;
    const auto self = static_cast<std::uint32_t>(tree.nodes.size());
    const bool block = is_block_opener(line.text);
    tree.nodes.push_back(FmtNode{line.text, parent, block});
    while (i < lines.size() && lines[i].indent > min_indent) {
      const Line& body = lines[i];
      if (block || starts_with(body.text, "- ")) {
        tree.items.push_back(FmtItem{self, body.text});
        ++i;
      } else if (is_comment(body.text)) {
        ++i;
      } else {
        const std::size_t next = fmt_parse(lines, i, body.indent, depth + 1, self, tree);
        i = next == i ? i + 1 : next;
      }
    }
  }
  return i;
}

// Counting sort of `count` elements by owner (kTopLevel first, then node order), stable.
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

// The sort key: the text up to the first white space, "(", ":" or "[", lower-cased.
std::string_view key_prefix(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == ':' || c == '[' || is_unicode_space(text, i, nullptr)) {
      return text.substr(0, i);
    }
  }
  return text;
}

// Sorts every sibling range by key. Equal keys keep their document order at every level size,
// which makes the output independent of the sort and formatting idempotent.
void fmt_sort(const FmtTree& tree, Groups& children) {
  std::vector<std::string_view> keys(tree.nodes.size());
  // Keys that lower-casing changes are written into one buffer; their views are taken only once
  // it has stopped growing.
  std::string folded;
  struct Folded {
    std::size_t node, at, size;
  };
  std::vector<Folded> folded_keys;
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    const std::string_view prefix = key_prefix(tree.nodes[n].text);
    if (is_plain_lowercase_ascii(prefix)) {
      keys[n] = prefix;
    } else {
      const std::size_t at = folded.size();
      append_lowercase(folded, prefix);
      folded_keys.push_back(Folded{n, at, folded.size() - at});
    }
  }
  for (const Folded& f : folded_keys) keys[f.node] = std::string_view(folded).substr(f.at, f.size);
  const auto by_key = [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; };
  for (std::size_t g = 0; g + 1 < children.start.size(); ++g) {
    const auto first = children.order.begin() + children.start[g];
    const auto last = children.order.begin() + children.start[g + 1];
    if (last - first > 1) std::stable_sort(first, last, by_key);
  }
}

// `group` is the children group to write; depth is bounded by the parse depth.
void fmt_emit(const FmtTree& tree, const Groups& children, const Groups& items, std::size_t group,
              std::size_t indent, std::string& out) {
  for (std::uint32_t s = children.start[group]; s < children.start[group + 1]; ++s) {
    const std::uint32_t n = children.order[s];
    out.append(indent, ' ');
    out += tree.nodes[n].text;
    out += '\n';
    fmt_emit(tree, children, items, std::size_t{n} + 1, indent + 2, out);
    for (std::uint32_t t = items.start[n + 1]; t < items.start[n + 2]; ++t) {
      out.append(indent + 2, ' ');
      out += tree.items[items.order[t]].text;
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

  std::vector<std::string_view> header;
  std::vector<Line> lines;
  bool in_header = true;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view raw = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view trimmed = trim(raw);
    if (trimmed.empty()) continue;  // empty lines mean nothing anywhere
    if (in_header) {
      if (is_header_line(trimmed)) {
        header.push_back(trimmed);
        continue;
      }
      if (is_comment(trimmed)) continue;
      in_header = false;
    }
    lines.push_back(Line{trimmed, indentation(raw)});
  }

  FmtTree tree;
  tree.nodes.reserve(lines.size());
  fmt_parse(lines, 0, 0, 0, kTopLevel, tree);
  Groups children = group_by_owner(tree.nodes.size(), tree.nodes.size(),
                                   [&](std::size_t e) { return tree.nodes[e].parent; });
  const Groups items = group_by_owner(tree.nodes.size(), tree.items.size(),
                                      [&](std::size_t e) { return tree.items[e].owner; });
  fmt_sort(tree, children);

  std::string out;
  out.reserve(text.size() + text.size() / 4 + 64);
  for (std::size_t h = 0; h < header.size(); ++h) {
    if (h != 0) out += '\n';
    out += header[h];
  }
  if (!header.empty()) out += "\n\n";
  fmt_emit(tree, children, items, 0, 0, out);
  // Every written line ends in non-blank text, so the only trailing white space is line feeds.
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  return out;
}

}  // namespace kivo
