#include "engine/placeholders.hpp"

#include "engine/value_paths.hpp"
#include "engine/value_text.hpp"
#include "kivo/parser.hpp"
#include "kivo/utf8.hpp"

namespace kivo {

namespace {

// The length of the longest prefix of `text` made of letters, digits, "." and "_" (a character
// that is not valid UTF-8 ends it). It stops at the first other character, so scanning from
// each "{" never passes the next "{" and the whole text is scanned in linear time.
std::size_t name_length(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // PERF: ASCII bytes are tested as they are; only other bytes are decoded.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const auto lower = static_cast<unsigned char>(byte | 0x20);
      const bool in_name = (byte >= '0' && byte <= '9') || (lower >= 'a' && lower <= 'z') ||
                           byte == '.' || byte == '_';
      if (!in_name) break;
      ++i;
      continue;
    }
    const DecodedChar c = decode_utf8(text, i);
    if (c.length == 0 || (c.code != '.' && c.code != '_' && !is_alphanumeric(c.code))) break;
    i += c.length;
  }
  return i;
}

// What a placeholder with a valid name stands for; nullptr when not found. `secret` is set when
// the value is a secret key of this document that its own chain may not have reached yet.
const Value* lookup(std::string_view name, std::optional<std::string_view> source,
                    const Object& object, std::string_view object_path, const DocumentWalk& doc,
                    bool& secret) {
  if (!source) {
    if (const Value* found = deep_find(doc.root, name)) {
      secret = doc.secrets.contains(name);
      return found;
    }
    auto it = object.find(name);
    if (it == object.end()) return nullptr;
    secret = !doc.secrets.empty() && doc.secrets.contains(full_key_path(object_path, name));
    return &it->second;
  }
  if (*source == "include") {
    return doc.includes.size() == 1 ? deep_find(doc.includes.begin()->second, name) : nullptr;
  }
  auto it = doc.includes.find(*source);
  return it == doc.includes.end() ? nullptr : deep_find(it->second, name);
}

}  // namespace

FilledText fill_placeholders(std::string_view text, const Object& object,
                             std::string_view object_path, const DocumentWalk& doc) {
  // Output is cut at MAX_PLACEHOLDER_OUTPUT; below that, a text that would not fit the budget
  // is not built past what fits, and any cut then means it is over budget.
  const std::size_t room = doc.run.output.text_room();
  const std::size_t limit = room < MAX_PLACEHOLDER_OUTPUT ? room + 1 : MAX_PLACEHOLDER_OUTPUT;
  std::string out;
  out.reserve(std::min(text.size(), limit));
  bool cut = false;
  const auto append = [&](std::string_view piece, std::size_t max) {
    const std::string_view kept = utf8_prefix(piece, max);
    cut |= kept.size() < piece.size();
    out += kept;
  };
  std::size_t i = 0;
  // The next "}" at or after the scan position; found again only when the scan passed it.
  std::size_t close = 0;
  bool close_known = false;
  while (i < text.size() && out.size() < limit) {
    const std::size_t open = text.find('{', i);
    const std::size_t plain_end = open == std::string_view::npos ? text.size() : open;
    if (plain_end > i) {
      append(text.substr(i, plain_end - i), limit - out.size());
      i = plain_end;
      continue;
    }
    if (!close_known || (close != std::string_view::npos && close <= open)) {
      close = text.find('}', open + 1);
      close_known = true;
    }
    // The name runs to the first ":" or to the closing brace; any other character first makes
    // the "{" literal and the scan goes on right after it.
    const std::size_t name_end =
        close == std::string_view::npos ? open : open + 1 + name_length(text.substr(open + 1));
    if (close == std::string_view::npos || (name_end != close && text[name_end] != ':')) {
      out += '{';
      i = open + 1;
      continue;
    }
    const std::string_view name = text.substr(open + 1, name_end - open - 1);
    std::optional<std::string_view> source;
    if (name_end != close) source = text.substr(name_end + 1, close - name_end - 1);
    bool secret = false;
    if (const Value* found = lookup(name, source, object, object_path, doc, secret)) {
      if (secret) {
        append(kSecretRedaction, limit - out.size());
      } else {
        append(value_to_string(*found), limit - out.size());
      }
    } else {
      const std::string_view inner = text.substr(open + 1, close - open - 1);
      out += '{';
      if (out.size() < limit) append(inner, limit - 1 - out.size());
      if (out.size() < limit) {
        out += '}';
      } else {
        cut = true;
      }
    }
    i = close + 1;
  }
  cut |= i < text.size();
  if (cut && limit < MAX_PLACEHOLDER_OUTPUT) return FilledText{std::nullopt, true};
  if (out == text) return {};
  return FilledText{std::move(out), false};
}

}  // namespace kivo
