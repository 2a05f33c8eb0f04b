// Splitting one trimmed key line into key, type hint, constraint bracket, marker chain and value,
// and cutting trailing comments from value texts.
#include <algorithm>
#include <array>
#include <cstring>

#include "kivo/detail/marker_table.hpp"
#include "kivo/detail/parser_internals.hpp"
#include "kivo/parser.hpp"
#include "parser/key_line.hpp"

namespace kivo {

namespace parser_detail {

namespace {

// The bytes that end a key: white space, or the start of a type hint, constraint bracket or
// marker chain.
constexpr auto kEndsKey = [] {
  std::array<bool, 256> ends{};
  for (const unsigned char c : {' ', '\t', '(', ':', '['}) ends[c] = true;
  return ends;
}();

// Moves numeric words of the value into `args` (weights), leaving the value empty; a value
// without any numeric word is left alone.
void take_random_weights(KeyLineView& out) {
  std::string_view rest = out.value;
  while (!rest.empty()) {
    std::size_t end = 0, gap = 0;
    while (end < rest.size() && (gap = unicode_space_at(rest, end)) == 0) ++end;
    double ignored = 0;
    if (read_float(rest.substr(0, end), &ignored)) out.args.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(rest.size(), end + gap));
  }
  if (!out.args.empty()) out.value = {};
}

}  // namespace

std::string_view strip_comment_view(std::string_view text) {
  // The text ends at the first " //" or " #", whichever comes first: one look at each blank.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; end - p >= 2;) {
    p = find_byte(p, end - 1, ' ');
    if (p == nullptr) break;
    if (p[1] == '#' || (p[1] == '/' && end - p >= 3 && p[2] == '/')) {
      text = text.substr(0, static_cast<std::size_t>(p - begin));
      break;
    }
    ++p;
  }
  const unsigned char last = text.empty() ? 0 : static_cast<unsigned char>(text.back());
  return last > ' ' && last < 0x80 ? text : trim_end(text);
}

bool split_key_line(std::string_view line, KeyLineView& out) {
  out.type_hint.reset();
  out.constraint_text.reset();
  out.markers.clear();
  out.args.clear();
  out.value = {};
  out.markers_cut = false;
  if (line.empty() || !can_start_key_line(line[0])) return false;
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n && !kEndsKey[static_cast<unsigned char>(line[i])]) ++i;
  out.key = line.substr(0, i);

  if (i < n && line[i] == '(') {
    // Without a ")" there is no hint and the text after "(" is read on as if it followed the key.
    const std::size_t close = line.find(')', i + 1);
    if (close != std::string_view::npos) {
      out.type_hint = line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      ++i;
    }
  }

  if (i < n && line[i] == '[') {
    std::size_t depth = 0, match = std::string_view::npos;
    for (std::size_t j = i; j < n; ++j) {
      if (line[j] == '[') {
        ++depth;
      } else if (line[j] == ']' && --depth == 0) {
        match = j;
        break;
      }
    }
    // Unbalanced brackets end at the first "]"; without any "]" the bracket takes the rest.
    if (match == std::string_view::npos) match = line.find(']', i + 1);
    if (match == std::string_view::npos) match = n;
    out.constraint_text = line.substr(i + 1, match - i - 1);
    i = std::min(n, match + 1);
  }

  if (i < n && line[i] == ':') {
    std::size_t end = i + 1;
    while (end < n && line[end] != ' ' && line[end] != '\t') ++end;
    std::string_view chain = line.substr(i + 1, end - i - 1);
    for (;;) {
      if (out.markers.size() == MAX_MARKERS) {
        out.markers_cut = true;
        break;
      }
      const std::size_t colon = chain.find(':');
      out.markers.push_back(chain.substr(0, colon));
      if (colon == std::string_view::npos) break;
      chain.remove_prefix(colon + 1);
    }
    i = end;
  }

  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  out.value = strip_comment_view(line.substr(i));

  if (!out.markers.empty() && !out.value.empty()) {
    if (chain_has(out.markers, MARKER_TAKES_WEIGHTS)) take_random_weights(out);
    if (!out.value.empty() && chain_has(out.markers, MARKER_NAMES_PARENTS)) {
      out.args.assign(1, trim(out.value));
      out.value = {};
    }
  }
  return true;
}

}  // namespace parser_detail

std::string strip_comment(std::string_view text) {
  return std::string(parser_detail::strip_comment_view(text));
}

std::optional<KeyLine> parse_line(std::string_view line) {
  parser_detail::KeyLineView view;
  if (!parser_detail::split_key_line(line, view)) return std::nullopt;
  KeyLine out;
  out.key = view.key;
  out.type_hint = view.type_hint;
  if (view.constraint_text) out.constraints = parse_constraints(*view.constraint_text);
  out.markers.assign(view.markers.begin(), view.markers.end());
  out.args.assign(view.args.begin(), view.args.end());
  out.value = std::string(view.value);
  return out;
}

}  // namespace kivo
