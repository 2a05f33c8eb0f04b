// Directive lines: document flags, includes and package uses.
#include <algorithm>
#include <cstring>

#include "kivo/detail/parser_internals.hpp"
#include "kivo/parser.hpp"

namespace kivo::parser_detail {

namespace {

// The last piece of the path, split at "/" and "\", with one ".kivo" or ".KIVO" suffix removed.
std::string_view include_alias(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".kivo") || name.ends_with(".KIVO")) name.remove_suffix(5);
  return name;
}

DirectiveRead read_include(std::string_view text, ParseResult& result) {
  if (result.includes.size() >= MAX_INCLUDES) return DirectiveRead::IncludeDropped;
  std::size_t end = 0, gap = 0;
  while (end < text.size() && (gap = unicode_space_at(text, end)) == 0) ++end;
  const std::string_view path = text.substr(0, end);
  const std::string_view alias =
      end < text.size() ? trim(text.substr(end + gap)) : include_alias(path);
  result.includes.push_back({std::string(path), std::string(alias)});
  return DirectiveRead::Read;
}

void read_use(std::string_view text, ParseResult& result) {
  if (!text.starts_with('@')) return;
  std::string_view package = text, alias;
  if (const std::size_t as = text.find(" as "); as != std::string_view::npos) {
    package = trim(text.substr(0, as));
    alias = trim(text.substr(as + 4));
  } else {
    const std::size_t slash = package.rfind('/');
    alias = slash == std::string_view::npos ? package : package.substr(slash + 1);
  }
  if (package.empty()) return;
  result.uses.push_back({std::string(package), std::string(alias)});
}

}  // namespace

DirectiveRead read_directive(std::string_view trimmed, ParseResult& result) {
  if (trimmed.starts_with("#!mode:")) {
    result.active = trim(trimmed.substr(7)) == "active";
    return DirectiveRead::Read;
  }
  if (!trimmed.starts_with('!')) return DirectiveRead::NotDirective;
  if (trimmed == "!active") {
    result.active = true;
  } else if (trimmed == "!lock") {
    result.lock = true;
  } else if (trimmed == "!tool") {
    result.tool = true;
  } else if (trimmed == "!schema") {
    result.schema = true;
  } else if (trimmed == "!llm") {
    result.llm = true;
  } else if (trimmed.starts_with("!include ")) {
    return read_include(trim(trimmed.substr(9)), result);
  } else if (trimmed.starts_with("!use ")) {
    read_use(trim(trimmed.substr(5)), result);
  } else {
    return DirectiveRead::NotDirective;
  }
  return DirectiveRead::Read;
}

}  // namespace kivo::parser_detail

namespace kivo {

bool may_be_active(std::string_view text) {
  return text.find("!active") != std::string_view::npos ||
         text.find("#!mode:") != std::string_view::npos;
}

bool may_need_resolution(std::string_view text) {
  if (text.find('{') != std::string_view::npos || text.find("!include") != std::string_view::npos ||
      text.find("!use") != std::string_view::npos) {
    return true;
  }
  // A type hint, constraint bracket or marker chain starts inside the key's word, which ends at
  // the first space or tab of the line. The first ":", "(" or "[" of each line is checked against
  // the start of the line; comment lines are skipped, block lines are read as if they were key
  // lines.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto next = [end](const char* from, char c) {
    if (from == end) return end;
    const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
  };
  const char* colon = next(begin, ':');
  const char* paren = next(begin, '(');
  const char* bracket = next(begin, '[');
  while (true) {
    const char* const mark = std::min({colon, paren, bracket});
    if (mark == end) return false;
    const char* p = mark;
    while (p > begin && p[-1] != '\n') --p;
    // White space before the key is skipped as the parser skips it (any Unicode white space).
    const auto skip_space = [&p, mark] {
      p += indentation(std::string_view(p, static_cast<std::size_t>(mark - p)));
    };
    skip_space();
    if (mark - p >= 2 && p[0] == '-' && p[1] == ' ') {
      p += 2;
      skip_space();
    }
    const bool comment = p < mark && (*p == '#' || (p[0] == '/' && p + 1 < mark && p[1] == '/'));
    if (!comment && std::find_if(p, mark, [](char c) { return c == ' ' || c == '\t'; }) == mark) {
      return true;
    }
    // Later marks of this line lie past its key's word or in a comment: each line is looked at
    // once.
    const char* const line_end = next(mark, '\n');
    if (colon < line_end) colon = next(line_end, ':');
    if (paren < line_end) paren = next(line_end, '(');
    if (bracket < line_end) bracket = next(line_end, '[');
  }
}

}  // namespace kivo
