// The KIVO text writer over any read-only view of a value tree: `serialize` and
// `format_primitive` run it on `Value` trees, and a view of another representation (Python
// objects) writes the same text without first building a `Value` tree.
//
// A view provides, for its `Node` type:
//   Tag tag(Node)                          the kind of value (never Tag::Secret unless it is one)
//   std::string_view text(Node)            String
//   std::int64_t integer(Node); double real(Node); bool boolean(Node)
//   for_each_element(Node, f(Node))        Array, in order
//   for_each_entry(Node, f(key, Node))     Object, in its own iteration order
//   void skipped(Node)                     called for a value whose content is not written (an
//                                          object shown as "[Object]", a level past the depth cut)
// and may throw to abandon the write.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib.hpp"

namespace kivo {

// Positional notation of the shortest round-trip digits, never an exponent, always with a ".".
void append_float(std::string& out, double value);
void append_int(std::string& out, std::int64_t value);

template <class View>
class KivoWriter {
  using Node = typename View::Node;

 public:
  KivoWriter(View& view, std::string& out) : view_(view), out_(out) {}

  // The one-line rendering of `value`. Nested arrays are rendered recursively; past MAX_WRITE_DEPTH
  // levels the rest is cut like the object writer cuts deep objects, so no tree can exhaust the
  // stack.
  void primitive(Node value, int depth) {
    switch (view_.tag(value)) {
      case Tag::String:
        out_ += view_.text(value);
        return;
      case Tag::Int:
        append_int(out_, view_.integer(value));
        return;
      case Tag::Float:
        append_float(out_, view_.real(value));
        return;
      case Tag::Bool:
        out_ += view_.boolean(value) ? "true" : "false";
        return;
      case Tag::Null:
        out_ += "null";
        return;
      case Tag::Object:
        view_.skipped(value);
        out_ += "[Object]";
        return;
      case Tag::Secret:
        out_ += kSecretRedaction;
        return;
      case Tag::Array: {
        if (depth > MAX_WRITE_DEPTH) {
          view_.skipped(value);
          out_ += "[kivo:max-depth]";
          return;
        }
        out_ += '[';
        bool first = true;
        view_.for_each_element(value, [&](Node element) {
          if (!first) out_ += ", ";
          first = false;
          primitive(element, depth + 1);
        });
        out_ += ']';
        return;
      }
    }
  }

  // `value` written as the object writer does at `depth` (0 for a whole document).
  void serialize(Node value, int depth) {
    if (depth > MAX_WRITE_DEPTH) {
      view_.skipped(value);
      out_ += "[kivo:max-depth]\n";
      return;
    }
    if (view_.tag(value) != Tag::Object) {
      primitive(value, 0);
      return;
    }
    // One buffer of sorted entries per level, reused by every object of that level; all levels
    // exist before any is in use, so no buffer moves while an outer level walks its entries.
    if (sorted_.empty()) sorted_.resize(MAX_WRITE_DEPTH + 1);
    std::vector<Entry>& entries = sorted_[static_cast<std::size_t>(std::max(depth, 0))];
    entries.clear();
    view_.for_each_entry(value, [&](std::string_view key, Node child) {
      entries.push_back({key, child});
    });
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    const std::size_t indent = 2 * static_cast<std::size_t>(depth);
    for (const Entry& entry : entries) member(entry.key, entry.value, indent, depth);
  }

 private:
  struct Entry {
    std::string_view key;
    Node value;
  };

  void member(std::string_view key, Node child, std::size_t indent, int depth) {
    out_.append(indent, ' ');
    out_ += key;
    switch (view_.tag(child)) {
      case Tag::Object:
        out_ += '\n';
        serialize(child, depth + 1);
        return;
      case Tag::Array:
        out_ += '\n';
        view_.for_each_element(child, [&](Node element) { list_item(element, indent); });
        return;
      case Tag::String: {
        const std::string_view text = view_.text(child);
        if (std::memchr(text.data(), '\n', text.size()) != nullptr) {
          out_ += " |\n";
          block(text, indent);
          return;
        }
        break;
      }
      default:
        break;
    }
    out_ += ' ';
    primitive(child, 0);
    out_ += '\n';
  }

  // An object item writes its entries in the object's own order, the first after "- "; an
  // empty object writes nothing.
  void list_item(Node element, std::size_t indent) {
    if (view_.tag(element) != Tag::Object) {
      out_.append(indent, ' ');
      out_ += "  - ";
      primitive(element, 0);
      out_ += '\n';
      return;
    }
    bool first = true;
    view_.for_each_entry(element, [&](std::string_view item_key, Node item_value) {
      out_.append(indent, ' ');
      out_ += first ? "  - " : "    ";
      first = false;
      out_ += item_key;
      out_ += ' ';
      primitive(item_value, 0);
      out_ += '\n';
    });
  }

  // Block text: one line per text line, a carriage return before a line feed dropped, no extra
  // empty line after a final line feed.
  void block(std::string_view text, std::size_t indent) {
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      out_.append(indent + 2, ' ');
      out_ += line;
      out_ += '\n';
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }

  View& view_;
  std::string& out_;
  std::vector<std::vector<Entry>> sorted_;
};

}  // namespace kivo
