// The KIVO text writer over any read-only view of a value tree: `serialize` and
// `format_primitive` run it on `Value` trees, and a view of another representation (Python
// objects) writes the same text without first building a `Value` tree.
//
// A view provides, for its `Node` type:
//   Tag tag(Node)                          the kind of value (never Tag::Secret unless it is one)
//   std::string_view text(Node)            String
//   std::int64_t integer(Node); double real(Node); bool boolean(Node)
//   std::size_t size(Node)                 entries of an Object, elements of an Array
//   for_each_element(Node, f(Node))        Array, in order
//   for_each_entry(Node, f(key, Node))     Object, in its own iteration order
//   void skipped(Node)                     called for a value whose content is not written (an
//                                          object shown as "[Object]", a level past the depth cut)
// and may throw to abandon the write.
//
// The text goes to an `Out`: a std::string, or any type with `+= std::string_view`, `+= char`,
// `append(count, char)`, and `append_int`, `append_float` and `reader_limit_loss` (of the whole
// text written) overloads found next to it.
//
// Text that would read back as something else is quoted or written as a block (readback.hpp).
// What no text can hold is written as it always was, and the first such value is reported as a
// `WriteLoss`. To see what reads back differently the writer follows the state the parser will be
// in as it reads each line: the list it has open, a key line standing alone (which a "- " line
// right after turns into a list), and the depth of its nesting stack.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/detail/key_order.hpp"
#include "kivo/detail/readback.hpp"
#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"

namespace kivo {

// Positional notation of the shortest round-trip digits, never an exponent, always with a ".".
void append_float(std::string& out, double value);
void append_int(std::string& out, std::int64_t value);
// The text of `append_float` written at `out`, which has room for kFloatTextBytes bytes (at most
// "-0.", 323 zeros and 17 digits); returns its length.
inline constexpr std::size_t kFloatTextBytes = 352;
std::size_t write_float(char* out, double value);

// Why a written value reads back differently (the `reason` of a `WriteLoss`).
namespace loss_reason {
inline constexpr std::string_view kNotObject = "not an object";
inline constexpr std::string_view kKey = "a key that a key line cannot hold";
inline constexpr std::string_view kText = "text that no form reads back";
inline constexpr std::string_view kEmptyList = "an empty list";
inline constexpr std::string_view kNestedList = "a list inside a list";
inline constexpr std::string_view kItemText = "text that a list item cannot hold";
inline constexpr std::string_view kItemFloat = "NaN or an infinity in a list";
inline constexpr std::string_view kEmptyItem = "an empty object in a list";
inline constexpr std::string_view kOneEntryItem = "an object with one entry in a list";
inline constexpr std::string_view kNoLeadEntry =
    "an object in a list without an entry that fits on the item line";
inline constexpr std::string_view kAfterNestedList = "a list item after a list inside an item";
inline constexpr std::string_view kEmptyBeforeItem = "an empty object right before a list item";
inline constexpr std::string_view kReaderDepth = "more nested levels than the reader keeps (127)";
inline constexpr std::string_view kWriterDepth = "more than 128 nested levels";
inline constexpr std::string_view kLongList = "a list of more than 1048576 items";
inline constexpr std::string_view kLongText = "more than 16 MiB of text";
inline constexpr std::string_view kManyLines = "more than 2000000 lines";
}  // namespace loss_reason

template <class View, class Out = std::string>
class KivoWriter {
  using Node = typename View::Node;

 public:
  KivoWriter(View& view, Out& out) : view_(view), out_(out) {}

  // The one-line rendering of `value`. Nested arrays are rendered recursively; past
  // MAX_NESTING_DEPTH levels the rest is cut like the object writer cuts deep objects, so no tree
  // can exhaust the stack.
  void primitive(Node value, int depth) { primitive(view_.tag(value), value, depth); }

  // As above, for a value whose kind is known.
  void primitive(Tag tag, Node value, int depth) {
    switch (tag) {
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
        if (depth > MAX_NESTING_DEPTH) {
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

  // `value` as a document whose members are indented by 2 × `depth` spaces (0 for a whole
  // document); a value that is not an object is written on one line.
  void document(Node value, int depth) {
    base_ = std::max(depth, 0);
    if (depth <= MAX_NESTING_DEPTH && view_.tag(value) != Tag::Object) {
      lose(base_, loss_reason::kNotObject);
      primitive(value, 0);
      return;
    }
    object(value, base_, 1);
  }

  // The first value written that reads back differently, if any.
  std::optional<WriteLoss> take_loss() { return std::move(loss_); }

 private:
  struct Entry {
    std::uint64_t head;  // key_head(key)
    std::string_view key;
    Node value;
    Tag tag;
  };

  // One step of the path from the document to the value being written: a key (its bytes and
  // size) or an index. Plain data, so a writer's path of kDepths steps costs nothing to set up.
  struct Step {
    const char* key;
    std::size_t size_or_index;
    bool is_index;
  };

  // The sorted entries of the objects being written, outermost first: an object's entries are
  // pushed while its members are written and dropped after. PERF: one buffer for the whole walk,
  // its first kInlineEntries inside the writer, so a small document allocates nothing.
  class EntryStack {
   public:
    // Leaves the inline entries unset: each is written before it is read.
    EntryStack() {}
    EntryStack(const EntryStack&) = delete;
    EntryStack& operator=(const EntryStack&) = delete;
    ~EntryStack() = default;

    std::size_t size() const { return size_; }
    Entry& operator[](std::size_t i) { return data_[i]; }
    Entry* data() { return data_; }
    void push(const Entry& entry) {
      if (size_ == capacity_) grow(1);
      data_[size_++] = entry;
    }
    void drop_to(std::size_t size) { size_ = size; }
    // Room for `more` entries: a hint, as `push` makes room as it goes.
    void reserve(std::size_t more) {
      if (more > capacity_ - size_) grow(more);
    }

   private:
    static constexpr std::size_t kInlineEntries = 64;
    void grow(std::size_t more) {
      const std::size_t capacity = std::max(2 * capacity_, size_ + more);
      auto bigger = std::make_unique_for_overwrite<Entry[]>(capacity);
      std::copy(data_, data_ + size_, bigger.get());
      heap_ = std::move(bigger);
      data_ = heap_.get();
      capacity_ = capacity;
    }
    union {
      Entry inline_[kInlineEntries];
    };
    std::unique_ptr<Entry[]> heap_;
    Entry* data_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInlineEntries;
  };

  // Depths that hold a path step: objects up to MAX_NESTING_DEPTH, and the item position one
  // level below a list member at that depth.
  static constexpr std::size_t kDepths = MAX_NESTING_DEPTH + 2;
  // Bytes of one key shown in the path of a loss.
  static constexpr std::size_t kPathKeyBytes = 64;
  // Nesting the parser keeps: an object's members reach their own object only while the
  // parser's stack (the root and one entry per open object or list item) has room for it.
  static constexpr int kReaderLevels = static_cast<int>(MAX_NESTING_DEPTH);

  // The members of an object at `depth`. `levels` is the size of the parser's stack while it
  // reads them (1 for the document's own members).
  void object(Node value, int depth, int levels) {
    if (depth > MAX_NESTING_DEPTH) {
      cut(value, depth);
      return;
    }
    const std::size_t first = sorted(value);
    for (std::size_t i = first; i < entries_.size(); ++i) member(entries_[i], depth, levels);
    entries_.drop_to(first);
  }

  // Pushes the entries of `value` in byte-wise key order; returns where they start.
  std::size_t sorted(Node value) {
    const std::size_t first = entries_.size();
    entries_.reserve(view_.size(value));
    view_.for_each_entry(value, [&](std::string_view key, Node child) {
      entries_.push({key_head(key), key, child, view_.tag(child)});
    });
    Entry* begin = entries_.data() + first;
    Entry* end = entries_.data() + entries_.size();
    const auto before = [](const Entry& a, const Entry& b) {
      return key_before(a.head, a.key, b.head, b.key);
    };
    // PERF: objects read from written text come in key order already.
    if (!std::is_sorted(begin, end, before)) std::sort(begin, end, before);
    return first;
  }

  // Takes the entry by value: writing it may push deeper entries, which can move the buffer.
  void member(const Entry entry, int depth, int levels) {
    const std::string_view key = entry.key;
    const Node child = entry.value;
    const Tag tag = entry.tag;
    key_step(depth, key);
    if (!writable_key(key)) lose(depth + 1, loss_reason::kKey);
    const std::size_t indent = 2 * static_cast<std::size_t>(depth);
    key_line(indent);
    out_.append(indent, ' ');
    out_ += key;
    switch (tag) {
      case Tag::Object:
        out_ += '\n';
        if (view_.size(child) == 0) {
          alone_ = depth + 1;
          return;
        }
        if (levels >= kReaderLevels) lose(depth + 1, loss_reason::kReaderDepth);
        object(child, depth + 1, levels + 1);
        return;
      case Tag::Array:
        out_ += '\n';
        list(child, depth, levels);
        return;
      case Tag::String:
        text_value(view_.text(child), depth, indent);
        return;
      default:
        scalar_value(tag, child);
        out_ += '\n';
        return;
    }
  }

  // What the parser does at a key line: a list opened at this indentation or deeper is closed.
  void key_line(std::size_t indent) {
    alone_ = 0;
    if (open_list_ != 0 && indent <= open_list_indent_) open_list_ = 0;
  }

  // A text after its key: bare, quoted or as a block, whichever reads back as the same text.
  void text_value(std::string_view text, int depth, std::size_t indent) {
    switch (text_form(text)) {
      case TextForm::Plain:
        out_ += ' ';
        out_ += text;
        out_ += '\n';
        return;
      case TextForm::Quoted:
        out_ += " '";
        out_ += text;
        out_ += "'\n";
        return;
      case TextForm::Block:
        out_ += " |\n";
        block(text, indent);
        return;
      case TextForm::KeepBlock:
        out_ += " |+\n";
        block(text, indent);
        return;
      case TextForm::None:
        break;
    }
    lose(depth + 1, loss_reason::kText);
    if (std::memchr(text.data(), '\n', text.size()) != nullptr) {
      out_ += " |\n";
      block(text, indent);
    } else {
      out_ += ' ';
      out_ += text;
      out_ += '\n';
    }
  }

  // Any other value after its key. NaN and the infinities read back only through the "float"
  // type hint.
  void scalar_value(Tag tag, Node value) {
    if (tag == Tag::Float) {
      const double x = view_.real(value);
      if (!std::isfinite(x)) {
        out_ += "(float) ";
        out_ += std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
        return;
      }
    }
    out_ += ' ';
    primitive(tag, value, 0);
  }

  // The items of a list held by a member at `depth`, whose key line has been written.
  void list(Node items, int depth, int levels) {
    if (view_.size(items) == 0) {
      lose(depth + 1, loss_reason::kEmptyList);
      return;
    }
    const std::uint64_t id = ++lists_;
    open_list_ = id;
    open_list_indent_ = 2 * static_cast<std::size_t>(depth);
    std::size_t index = 0;
    view_.for_each_element(items, [&](Node element) {
      const Tag tag = view_.tag(element);
      if (tag == Tag::Object) {
        object_item(element, depth, levels, id, index++);
      } else {
        scalar_item(tag, element, depth, id, index++);
      }
    });
  }

  // The "- " that starts an item, and what the parser makes of it: it goes to the list it has
  // open, and a key line standing alone just before it becomes a list.
  void item_line(int depth, std::uint64_t list, std::size_t index) {
    if (alone_ != 0) lose(alone_, loss_reason::kEmptyBeforeItem);
    alone_ = 0;
    index_step(depth + 1, index);
    if (open_list_ != list) lose(depth + 2, loss_reason::kAfterNestedList);
    if (index >= MAX_LIST_ITEMS) lose(depth + 2, loss_reason::kLongList);
    out_.append(2 * static_cast<std::size_t>(depth), ' ');
    out_ += "  - ";
  }

  void scalar_item(Tag tag, Node element, int depth, std::uint64_t list, std::size_t index) {
    item_line(depth, list, index);
    switch (tag) {
      case Tag::String: {
        const std::string_view text = view_.text(element);
        const TextForm form = text_form(text);
        if (form == TextForm::Quoted) {
          out_ += '\'';
          out_ += text;
          out_ += "'\n";
          return;
        }
        if (form != TextForm::Plain) lose(depth + 2, loss_reason::kItemText);
        break;
      }
      case Tag::Array:
        lose(depth + 2, loss_reason::kNestedList);
        break;
      case Tag::Float:
        if (!std::isfinite(view_.real(element))) lose(depth + 2, loss_reason::kItemFloat);
        break;
      default:
        break;
    }
    primitive(tag, element, 0);
    out_ += '\n';
  }

  // An object item: one entry on the "- " line, the others as members below it. The parser
  // reads the "- " line as a key line with a one-line value (or none, for an empty object), and
  // takes the lines below as the item's members only when there are some, so an object of one
  // entry cannot be written.
  void object_item(Node element, int depth, int levels, std::uint64_t list, std::size_t index) {
    const std::size_t size = view_.size(element);
    if (size == 0) {
      index_step(depth + 1, index);
      lose(depth + 2, loss_reason::kEmptyItem);
      return;
    }
    if (size == 1) {
      item_line(depth, list, index);
      lose(depth + 2, loss_reason::kOneEntryItem);
      view_.for_each_entry(element, [&](std::string_view key, Node value) {
        out_ += key;
        out_ += ' ';
        primitive(value, 0);
        out_ += '\n';
      });
      return;
    }
    const int inner = depth + 2;  // depth of the item's members
    if (inner > MAX_NESTING_DEPTH) {
      index_step(depth + 1, index);
      cut(element, inner);
      return;
    }
    const std::size_t first = sorted(element);
    const std::size_t end = entries_.size();
    item_line(depth, list, index);
    TextForm form = TextForm::None;
    std::size_t lead = lead_entry(first, end, &form);
    if (lead == end) {
      lose(inner, loss_reason::kNoLeadEntry);
      lead = first;
    }
    if (levels >= kReaderLevels) lose(inner, loss_reason::kReaderDepth);
    const Entry lead_one = entries_[lead];
    key_step(inner, lead_one.key);
    out_ += lead_one.key;
    lead_value(lead_one, form);
    out_ += '\n';
    for (std::size_t i = first; i < end; ++i) {
      if (i != lead) member(entries_[i], inner, levels + 1);
    }
    entries_.drop_to(first);
  }

  // The entry for an item's "- " line, among the entries [first, end) of the stack (at least
  // two): the first with a one-line value, else the first holding an empty object (written as the
  // key alone); `end` when none fits there. An empty object written last would stand alone before
  // the next item's "- " line and read as a list, so such an entry goes on the "- " line instead.
  // `*form` is the form of a lead text.
  std::size_t lead_entry(std::size_t first, std::size_t end, TextForm* form) {
    const auto empty_object = [&](const Entry& entry) {
      return entry.tag == Tag::Object && view_.size(entry.value) == 0 && writable_key(entry.key);
    };
    std::size_t lead = end, first_empty = end;
    for (std::size_t i = first; i != end && lead == end; ++i) {
      const Entry& entry = entries_[i];
      if (entry.tag == Tag::String) {
        const TextForm f = text_form(view_.text(entry.value));
        if ((f == TextForm::Plain || f == TextForm::Quoted) && writable_key(entry.key)) {
          lead = i;
          *form = f;
        }
      } else if (entry.tag == Tag::Object) {
        if (first_empty == end && empty_object(entry)) first_empty = i;
      } else if (entry.tag != Tag::Array && writable_key(entry.key)) {
        lead = i;
      }
    }
    if (lead == end) return first_empty;
    const std::size_t last = lead + 1 == end ? lead - 1 : end - 1;
    return empty_object(entries_[last]) ? last : lead;
  }

  // The value of the entry on an item's "- " line (as written before when none fits there);
  // `form` is the form of a text that fits.
  void lead_value(const Entry& lead, TextForm form) {
    switch (lead.tag) {
      case Tag::Object:
        if (view_.size(lead.value) == 0) return;
        break;
      case Tag::String:
        if (form == TextForm::Quoted) {
          out_ += " '";
          out_ += view_.text(lead.value);
          out_ += '\'';
          return;
        }
        break;
      case Tag::Array:
        break;
      default:
        scalar_value(lead.tag, lead.value);
        return;
    }
    out_ += ' ';
    primitive(lead.tag, lead.value, 0);
  }

  // In place of a value at `depth` beyond MAX_NESTING_DEPTH.
  void cut(Node value, int depth) {
    view_.skipped(value);
    alone_ = 0;
    out_ += "[kivo:max-depth]\n";
    lose(depth, loss_reason::kWriterDepth);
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

  // The path step at `depth`. PERF: set field by field; a whole `Step` built and copied stalls
  // on the store of its parts.
  void key_step(int depth, std::string_view key) {
    Step& step = path_[static_cast<std::size_t>(depth)];
    step.key = key.data();
    step.size_or_index = key.size();
    step.is_index = false;
  }
  void index_step(int depth, std::size_t index) {
    Step& step = path_[static_cast<std::size_t>(depth)];
    step.size_or_index = index;
    step.is_index = true;
  }

  // Records the first loss, at the value whose path is the first `length` steps.
  void lose(int length, std::string_view reason) {
    if (loss_) return;
    WriteLoss loss{{}, reason};
    for (int i = base_; i < length; ++i) {
      const Step& step = path_[static_cast<std::size_t>(i)];
      if (step.is_index) {
        loss.path += '[';
        append_int(loss.path, static_cast<std::int64_t>(step.size_or_index));
        loss.path += ']';
        continue;
      }
      if (i > base_) loss.path += '.';
      const std::string_view key(step.key, step.size_or_index);
      const std::string_view shown = utf8_prefix(key, kPathKeyBytes);
      loss.path += shown;
      if (shown.size() != key.size()) loss.path += "...";
    }
    loss_ = std::move(loss);
  }

  View& view_;
  Out& out_;
  EntryStack entries_;
  std::array<Step, kDepths> path_;  // set on the way down before it is read
  int base_ = 0;                    // depth of the document's own members
  std::optional<WriteLoss> loss_;
  // The parser's view of the lines written so far.
  int alone_ = 0;                     // path length of a key line standing alone, or 0
  std::uint64_t lists_ = 0;           // lists started so far, numbering them from 1
  std::uint64_t open_list_ = 0;       // the list the parser has open, or 0
  std::size_t open_list_indent_ = 0;  // indentation of its key line
};

// `value` as a document appended to `out`; the first value in it that reads back differently.
template <class View, class Out>
std::optional<WriteLoss> write_document_into(View& view, typename View::Node value, Out& out,
                                             int depth = 0) {
  KivoWriter<View, Out> writer(view, out);
  writer.document(value, depth);
  std::optional<WriteLoss> loss = writer.take_loss();
  if (!loss) loss = reader_limit_loss(out);
  return loss;
}

// `value` as a document, with the first value in it that reads back differently.
template <class View>
KivoText write_document(View& view, typename View::Node value, int depth = 0) {
  KivoText written;
  written.loss = write_document_into(view, value, written.text, depth);
  return written;
}

}  // namespace kivo
