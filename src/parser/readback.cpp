// The writers' side of the parser's rules: which form of a text, and which keys, read back
// unchanged. Kept beside the parser so that both follow one set of rules.
#include "kivo/detail/readback.hpp"

#include <cstring>
#include <string>

#include "kivo/detail/parser_internals.hpp"
#include "kivo/parser.hpp"

namespace kivo {

namespace {

bool starts_comment(std::string_view text) {
  return text.starts_with('#') || text.starts_with("//");
}

// Where `strip_comment` would cut: " #" or " //" anywhere.
bool has_comment_marker(std::string_view text) {
  for (std::size_t i = text.find(' '); i != std::string_view::npos; i = text.find(' ', i + 1)) {
    const std::string_view rest = text.substr(i + 1);
    if (rest.starts_with('#') || rest.starts_with("//")) return true;
  }
  return false;
}

// A trimmed line that the parser takes as a directive wherever it stands, even inside a block.
bool is_directive(std::string_view trimmed) {
  ParseResult scratch;
  return parser_detail::read_directive(trimmed, scratch) !=
         parser_detail::DirectiveRead::NotDirective;
}

// A one-line text without comment markers: bare when `cast` gives it back as the same String and
// nothing trims it or takes it for a block opener or a comment.
TextForm scalar_form(std::string_view text) {
  const ScalarView read = cast_view(text);
  if (read.tag != Tag::String || read.text.size() != text.size()) return TextForm::Quoted;
  if (trim(text).size() != text.size()) return TextForm::Quoted;
  if (text == "|" || text == "|+" || starts_comment(text)) return TextForm::Quoted;
  return TextForm::Plain;
}

// Every line must reach the block as it is: a "|" block trims each line; a "|+" block keeps what
// lies beyond the first line's indentation but still cuts trailing white space; both skip blank,
// comment and directive lines and stop taking lines at MAX_BLOCK_BYTES.
TextForm block_form(std::string_view text) {
  if (text.size() > MAX_BLOCK_BYTES) return TextForm::None;
  bool keep = false, first = true;
  for (;;) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    const std::string_view body = trim(line);
    if (body.empty() || trim_end(line).size() != line.size()) return TextForm::None;
    if (body.size() != line.size()) {
      if (first) return TextForm::None;
      keep = true;
    }
    if (starts_comment(body) || (body.starts_with('!') && is_directive(body))) {
      return TextForm::None;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
    first = false;
  }
  return keep ? TextForm::KeepBlock : TextForm::Block;
}

}  // namespace

TextForm text_form_of(std::string_view text) {
  if (text.empty()) return TextForm::Quoted;
  if (std::memchr(text.data(), '\n', text.size()) == nullptr && !has_comment_marker(text)) {
    return scalar_form(text);
  }
  return block_form(text);
}

bool writable_key_of(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '(' || c == ':' || c == '[') return false;
  }
  if (!parser_detail::can_start_key_line(key[0])) return false;
  // Alone on its line ("!active") or followed by a value ("!include x").
  if (key[0] == '!' && (is_directive(key) || is_directive(std::string(key) + ' '))) return false;
  if (trim(key).size() != key.size()) return false;
  // Keys the parser skips, and a byte-order mark, which a reader drops at the start of a text.
  return key != "__proto__" && key != "prototype" && key != "constructor" &&
         !key.starts_with("\xEF\xBB\xBF");
}

}  // namespace kivo
