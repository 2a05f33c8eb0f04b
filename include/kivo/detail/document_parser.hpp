// The KIVO document parser: one pass over the lines, an explicit stack of open objects, at most
// one open list and one open block. Implementation of `parse_into` (kivo/tree_builder.hpp), here
// because a template's definition must be visible to its callers; use that entry, not this one.
//
// The parser decides what goes where; a tree builder (`TreeBuilder`) stores it. `ValueTree`
// (src/parser/document_parser.cpp) builds the `Value` tree of a `ParseResult`.
//
// PERF NOTES: lines are found sixteen bytes at a time and handled as views of the input, and each
// is read and scanned for its indentation and trimmed text once: the look-ahead keeps the line it
// reached for the main loop, which takes it from there instead of reading it again;
// key lines are split into views with reused scratch vectors, so a line allocates only what it
// stores in the tree.
// Every stack entry caches the object that a walk from the root along the stack's names reaches
// (or null when that walk fails), so an insert costs one map operation instead of a walk.
//
// Invariant behind that cache: the tree only changes by (a) storing a key into the object of the
// stack's top entry (key lines, after the stack was cut back to their depth; blocks, whose depth
// is the top while they are open), (b) appending to the array of the open list, and (c) creating
// that array when it is missing. None of these replaces a value that a live entry walked through,
// and objects never move in memory (builders hold objects behind pointers), so a cached pointer
// always equals what a fresh walk would reach, and a cached null stays null.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/detail/marker_table.hpp"
#include "kivo/detail/parser_internals.hpp"
#include "kivo/parser.hpp"

namespace kivo::parser_detail {

// Lines of the input, one trailing carriage return dropped, up to MAX_LINES: a text with more
// lines stops there and reports `over_limit`.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool next(std::string_view* line) {
    if (done_) return false;
    if (read_ == MAX_LINES) {
      // A final line feed ends the last line; it does not start another one.
      over_limit_ = p_ != end_;
      return false;
    }
    ++read_;
    const char* nl = find_byte(p_, end_, '\n');
    const char* stop = nl != nullptr ? nl : end_;
    std::size_t n = static_cast<std::size_t>(stop - p_);
    if (n > 0 && p_[n - 1] == '\r') --n;
    *line = std::string_view(p_, n);
    if (nl != nullptr) {
      p_ = nl + 1;
    } else {
      done_ = true;  // a text ending in "\n" still has its empty last line read above
    }
    return true;
  }

  // The 1-based number of the line `next` returned last.
  std::size_t line_number() const { return read_; }
  bool over_limit() const { return over_limit_; }

 private:
  const char* p_;
  const char* end_;
  std::size_t read_ = 0;
  bool done_ = false;
  bool over_limit_ = false;
};

// Whether `text` reads as a value of the soft hints "int", "float" and "bool"; other hints
// always apply.
bool reads_as_hint(std::string_view text, std::string_view hint);

// A line's indentation and its text without white space at either end.
struct ScannedLine {
  std::size_t lead = 0;
  std::string_view trimmed;
};

// Writes the scan of `line` to `out`.
// PERF: the fields are written where they are found. A scan returned by value is put together
// in memory where its two paths meet and read back as one wide load of what was just written in
// parts, which stalls the processor on every line the look-ahead reads.
inline void scan_line(std::string_view line, ScannedLine& out) {
  // PERF: indentation of spaces and tabs and a line ending in a visible ASCII character are
  // decided here; any other white space takes the full Unicode tests.
  std::size_t lead = 0;
  // Eight spaces at a time first: nested lines start with many of them.
  while (line.size() - lead >= 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + lead, 8);
    const std::uint64_t other = word ^ 0x2020202020202020u;
    if (other != 0) {
      const int bits = std::endian::native == std::endian::little ? std::countr_zero(other)
                                                                  : std::countl_zero(other);
      lead += static_cast<std::size_t>(bits / 8);
      break;
    }
    lead += 8;
  }
  while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
  if (lead < line.size()) {
    const auto next = static_cast<unsigned char>(line[lead]);
    if (next >= 0x80 || (next >= '\n' && next <= '\r')) lead += indentation(line.substr(lead));
  }
  const std::string_view rest = line.substr(lead);
  const unsigned char last = rest.empty() ? 0 : static_cast<unsigned char>(rest.back());
  out.lead = lead;
  out.trimmed = last > ' ' && last < 0x80 ? rest : trim_end(rest);
}

template <class Tree>
class DocumentParser {
  using ObjectRef = typename Tree::ObjectRef;
  using ArrayRef = typename Tree::ArrayRef;

 public:
  // `tree` receives the values; everything else (directives, metadata, limits, a refusal) goes to
  // `result`. A refused input leaves `tree` partly filled: callers discard it.
  DocumentParser(std::string_view text, bool directives, Tree& tree, ParseResult& result)
      : DocumentParser(directives ? document_text(text) : fragment_text(text), directives, tree,
                       result) {}

  void run() {
    if (result_.refused) return;
    std::string_view line;
    while (true) {
      if (ahead_ready_) {
        // The look-ahead read and scanned this line already.
        ahead_ready_ = false;
        line_ = ahead_number_;
        handle_line(ahead_text_, ahead_);
      } else if (lines_.next(&line)) {
        line_ = lines_.line_number();
        ScannedLine scanned;
        scan_line(line, scanned);
        handle_line(line, scanned);
      } else {
        break;
      }
    }
    if (lines_.over_limit()) {
      result_.refused = too_many_lines_message();
      return;
    }
    if (block_) close_block();
  }

 private:
  DocumentParser(DocumentText input, bool directives, Tree& tree, ParseResult& result)
      : lines_(input.text), directives_(directives), tree_(tree), result_(result) {
    result_.refused = std::move(input.refused);
    stack_.push_back({-1, EntryKind::Root, {}, 0, tree_.root()});
  }

  // A fragment of a record-lines document: the size limit applies, a byte-order mark is text.
  static DocumentText fragment_text(std::string_view text) {
    if (text.size() > MAX_TEXT_BYTES) return {{}, too_large_message(text.size())};
    return {text, std::nullopt};
  }

  // Records the first line where a structural limit was reached.
  void hit(LimitKind kind) {
    const auto bit = 1u << static_cast<unsigned>(kind);
    if ((limits_seen_ & bit) != 0) return;
    limits_seen_ |= bit;
    result_.limits.push_back({kind, line_});
  }

  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  // Levels with room inside the parser object: most documents (and every record block) need no
  // more, and a small parse should pay neither an allocation nor the whole MAX_NESTING_DEPTH.
  static constexpr std::size_t kInlineLevels = 16;

  enum class EntryKind : std::uint8_t { Root, Key, ListItem };

  struct StackEntry {
    std::int32_t indent;
    EntryKind kind;
    std::string_view name;            // Key: the key; ListItem: the list's key
    std::size_t index;                // ListItem: position in the list
    ObjectRef object;                 // what the walk from the root reaches, or null if it fails
    std::size_t meta_slot = kNoSlot;  // index of this object's path in the metadata map
  };

  // The stack of open levels, at most MAX_NESTING_DEPTH (callers check before pushing): the first
  // kInlineLevels in place, all of them on the heap once a document goes deeper.
  class Levels {
   public:
    Levels() = default;
    Levels(const Levels&) = delete;
    Levels& operator=(const Levels&) = delete;
    ~Levels() = default;

    std::size_t size() const { return size_; }
    StackEntry& operator[](std::size_t i) { return data_[i]; }
    StackEntry& back() { return data_[size_ - 1]; }
    void pop_back() { --size_; }
    void push_back(const StackEntry& entry) {
      if (size_ == kInlineLevels && !heap_) {
        heap_ = std::make_unique<StackEntry[]>(MAX_NESTING_DEPTH);
        std::copy(in_place_.entries, in_place_.entries + kInlineLevels, heap_.get());
        data_ = heap_.get();
      }
      data_[size_++] = entry;
    }

   private:
    // Not initialised: every level is written when it is pushed, before it is read.
    union InPlace {
      InPlace() {}
      StackEntry entries[kInlineLevels];
    } in_place_;
    std::unique_ptr<StackEntry[]> heap_;
    StackEntry* data_ = in_place_.entries;
    std::size_t size_ = 0;
  };

  struct OpenList {
    std::string_view key;
    std::size_t depth;
    std::int32_t indent;
    typename Tree::ListKey lookup;  // the builder's way back to the list's key
  };

  struct OpenBlock {
    std::string_view key;
    std::size_t depth;
    std::int32_t indent;
    bool keep_indentation;
    std::optional<std::int32_t> base;
    std::string text;
  };

  // The next line whose trimmed text is not empty, or null. It is kept for the main loop, which
  // handles it next; the blank lines before it are dropped, as the main loop would drop them.
  const ScannedLine* peek_nonblank() {
    if (!ahead_ready_) {
      std::string_view line;
      while (lines_.next(&line)) {
        scan_line(line, ahead_);  // read only once `ahead_ready_` is set
        if (!ahead_.trimmed.empty()) {
          ahead_text_ = line;
          ahead_number_ = lines_.line_number();
          ahead_ready_ = true;
          break;
        }
      }
    }
    return ahead_ready_ ? &ahead_ : nullptr;
  }

  void handle_line(std::string_view line, const ScannedLine& scanned) {
    const std::size_t lead = scanned.lead;
    const std::string_view trimmed = scanned.trimmed;
    // Indentation is at most MAX_TEXT_BYTES, well inside 32 bits.
    const auto indent = static_cast<std::int32_t>(lead);

    if (directives_ && !trimmed.empty() && (trimmed[0] == '!' || trimmed[0] == '#')) {
      const DirectiveRead read = read_directive(trimmed, result_);
      if (read == DirectiveRead::IncludeDropped) hit(LimitKind::Includes);
      if (read != DirectiveRead::NotDirective) return;
    }
    if (trimmed == "###") {
      in_comment_ = !in_comment_;
      return;
    }
    if (in_comment_ || trimmed.empty() || trimmed[0] == '#' || trimmed.starts_with("//")) return;
    if (block_) {
      if (indent > block_->indent) {
        append_block_line(line, trimmed, indent);
        return;
      }
      close_block();
    }
    if (!directives_ && trimmed[0] == '!') return;
    if (trimmed.starts_with("- ")) {
      // Outside an open list (or not indented under it) an item line is skipped; the list stays.
      if (list_ && indent > list_->indent) list_item(trimmed, indent);
      return;
    }
    if (list_ && indent <= list_->indent) {
      list_.reset();
      while (stack_.size() > 1 && stack_.back().kind == EntryKind::ListItem &&
             stack_.back().indent >= indent) {
        stack_.pop_back();
      }
    }
    if (!split_key_line(trimmed, key_line_)) return;
    const std::string_view key = key_line_.key;
    if (key == "__proto__" || key == "prototype" || key == "constructor") return;
    if (key_line_.markers_cut) hit(LimitKind::Markers);
    close_levels(indent);
    const std::size_t depth = stack_.size() - 1;
    const bool has_meta = result_.active && (!key_line_.markers.empty() ||
                                             key_line_.constraint_text || key_line_.type_hint);
    if (has_meta) record_meta();
    take_value(depth, indent, has_meta);
  }

  void close_levels(std::int32_t indent) {
    while (stack_.size() > 1 && stack_.back().indent >= indent) stack_.pop_back();
  }

  void record_meta() {
    StackEntry& holder = stack_.back();
    if (holder.meta_slot == kNoSlot) {
      // The names of entries 1.. joined with ".". Keys inside list items are filed under the
      // path that ends with the list's key, the path under which the resolver walks the items.
      std::size_t length = stack_.size() > 1 ? stack_.size() - 2 : 0;  // the dots
      for (std::size_t i = 1; i < stack_.size(); ++i) length += stack_[i].name.size();
      if (length > MAX_META_PATH_BYTES - meta_path_bytes_) {
        hit(LimitKind::MetadataBytes);
        return;
      }
      meta_path_bytes_ += length;
      std::string path;
      path.reserve(length);
      for (std::size_t i = 1; i < stack_.size(); ++i) {
        if (i > 1) path.push_back('.');
        path.append(stack_[i].name);
      }
      const auto [found, inserted] = result_.metadata.try_emplace(std::move(path));
      holder.meta_slot = static_cast<std::size_t>(found - result_.metadata.begin());
      // PERF: room for as many keys as the path recorded before it has (at most 64): objects side
      // by side mostly declare the same keys, and entries are large to move as a map grows.
      if (inserted && holder.meta_slot > 0) {
        const std::size_t model = result_.metadata.nth(holder.meta_slot - 1)->second.size();
        if (model > 1) {
          result_.metadata.nth(holder.meta_slot).value().reserve(std::min<std::size_t>(model, 64));
        }
      }
    }
    Meta meta;
    meta.markers.assign(key_line_.markers.begin(), key_line_.markers.end());
    meta.args.assign(key_line_.args.begin(), key_line_.args.end());
    if (key_line_.type_hint) meta.type_hint = std::string(*key_line_.type_hint);
    if (key_line_.constraint_text) {
      bool enum_cut = false;
      meta.constraints = parse_constraints(*key_line_.constraint_text, &enum_cut);
      if (enum_cut) hit(LimitKind::EnumValues);
    }
    // Slots stay valid: the metadata map only grows, and an ordered map keeps insertion indices.
    result_.metadata.nth(holder.meta_slot)
        .value()
        .insert_or_assign(std::string(key_line_.key), std::move(meta));
  }

  // `has_meta`: the line's metadata was recorded (an active document's key with markers, a
  // constraint bracket or a type hint).
  void take_value(std::size_t depth, std::int32_t indent, bool has_meta) {
    const std::string_view key = key_line_.key;
    const std::string_view value = key_line_.value;
    if (value == "|" || value == "|+") {
      insert(depth, key, Value(std::string()));
      block_.emplace(OpenBlock{key, depth, indent, value.size() == 2, std::nullopt, {}});
      return;
    }
    if (!value.empty()) {
      // On a marker line, "int", "float" and "bool" cast only text that reads as that type:
      // other text (an environment variable's name, an expression) must reach the markers. The
      // hint is still checked once the markers ran.
      const bool hint_applies =
          key_line_.type_hint &&
          !(has_meta && !key_line_.markers.empty() && !reads_as_hint(value, *key_line_.type_hint));
      if (hint_applies) {
        insert(depth, key, cast_typed(value, *key_line_.type_hint));
      } else {
        insert(depth, key, cast_view(value));
      }
      return;
    }
    const ScannedLine* next = peek_nonblank();
    if (chain_has(key_line_.markers, MARKER_OPENS_LIST) ||
        (next && next->trimmed.starts_with("- "))) {
      insert(depth, key, kEmptyArray);
      list_.emplace(OpenList{key, depth, indent, tree_.list_key(key)});
      return;
    }
    if (has_meta && (!next || static_cast<std::int32_t>(next->lead) <= indent)) {
      // A key with markers or constraints and nothing below it has no value yet: Null, so that
      // "default", "fallback" and "required" see it as empty.
      insert(depth, key, Value());
      return;
    }
    const ObjectRef object = insert(depth, key, kEmptyObject);
    if (stack_.size() < MAX_NESTING_DEPTH) {
      stack_.push_back({indent, EntryKind::Key, key, 0, object});
    } else {
      hit(LimitKind::Nesting);
    }
  }

  // Stores `value` (a `Value` or a `ScalarView`) under `key` in the object at `depth`; dropped
  // when that object is unreachable. Returns the stored object when `value` is one.
  template <class V>
  ObjectRef insert(std::size_t depth, std::string_view key, V&& value) {
    const ObjectRef holder = depth < stack_.size() ? stack_[depth].object : ObjectRef{};
    if (!holder) return ObjectRef{};
    bool replaced = false;
    const ObjectRef stored = tree_.store(holder, key, std::forward<V>(value), &replaced);
    // Only a replacement frees an object, whose address may then be reused.
    if (replaced && list_) tree_.forget_objects(list_->lookup);
    return stored;
  }

  void list_item(std::string_view trimmed, std::int32_t indent) {
    close_levels(indent);
    // `trimmed` ends in a character that is not white space: only the item's start is trimmed.
    const std::string_view rest = trimmed.substr(2);
    const std::string_view item = strip_comment_view(rest.substr(indentation(rest)));
    bool children = false;
    if (const ScannedLine* next = peek_nonblank()) {
      const std::string_view text = next->trimmed;
      children = static_cast<std::int32_t>(next->lead) > indent && !text.starts_with('#') &&
                 !text.starts_with("//") && !text.starts_with("- ");
    }
    const ObjectRef holder =
        list_->depth < stack_.size() ? stack_[list_->depth].object : ObjectRef{};
    if (!holder) return;
    const ArrayRef items = tree_.list_in_holder(holder, list_->key, list_->lookup);
    if (!items) return;
    if (tree_.size(items) >= MAX_LIST_ITEMS) {
      hit(LimitKind::ListItems);
      return;
    }
    if (!children) {
      tree_.append(items, cast_view(item));
      return;
    }
    ObjectRef entry;
    if (!split_key_line(item, key_line_)) {
      entry = tree_.append_entry(items, "_value", cast_view(item));
    } else if (key_line_.type_hint) {
      entry = tree_.append_entry(items, key_line_.key,
                                 cast_typed(key_line_.value, *key_line_.type_hint));
    } else if (!key_line_.value.empty()) {
      entry = tree_.append_entry(items, key_line_.key, cast_view(key_line_.value));
    } else {
      entry = tree_.append_entry(items, key_line_.key, kEmptyObject);
    }
    if (stack_.size() < MAX_NESTING_DEPTH) {
      const std::size_t index = tree_.size(items) - 1;
      // A new item whose entry sits above an earlier item's entry rather than on the list's
      // holder (items indented deeper than an earlier item with children) belongs to the list
      // under that entry, as the walk from the root defines it.
      const ObjectRef object =
          stack_.back().object == holder
              ? entry
              : tree_.item_object(stack_.back().object, list_->key, list_->lookup, index);
      stack_.push_back({indent, EntryKind::ListItem, list_->key, index, object});
    } else {
      hit(LimitKind::Nesting);
    }
  }

  void append_block_line(std::string_view line, std::string_view trimmed, std::int32_t indent) {
    OpenBlock& block = *block_;
    std::string& out = block.text;
    if (out.size() >= MAX_BLOCK_BYTES) {
      hit(LimitKind::BlockBytes);
      return;
    }
    if (!out.empty()) {
      out.push_back('\n');
      if (out.size() >= MAX_BLOCK_BYTES) {
        hit(LimitKind::BlockBytes);
        return;
      }
    }
    std::string_view piece = trimmed;
    if (block.keep_indentation) {
      if (!block.base) block.base = indent;
      piece = trim_end(line);
      // A line indented with wider characters than the first line keeps the character that
      // straddles the base indentation rather than being cut inside it.
      piece.remove_prefix(
          indentation_within(piece, static_cast<std::size_t>(std::min(*block.base, indent))));
    }
    const std::string_view kept = utf8_prefix(piece, MAX_BLOCK_BYTES - out.size());
    if (kept.size() < piece.size()) hit(LimitKind::BlockBytes);
    out.append(kept);
  }

  void close_block() {
    insert(block_->depth, block_->key, Value(std::move(block_->text)));
    block_.reset();
  }

  LineReader lines_;
  const bool directives_;
  Tree& tree_;
  ParseResult& result_;
  Levels stack_;
  std::optional<OpenList> list_;
  std::optional<OpenBlock> block_;
  bool in_comment_ = false;
  unsigned limits_seen_ = 0;         // bit per LimitKind already recorded
  std::size_t meta_path_bytes_ = 0;  // bytes of metadata paths built so far
  KeyLineView key_line_;             // scratch, reused for every key line
  std::size_t line_ = 0;             // the 1-based number of the line being handled
  // The line the look-ahead read and kept for the main loop: its text, scan and number.
  bool ahead_ready_ = false;
  std::string_view ahead_text_;
  ScannedLine ahead_;
  std::size_t ahead_number_ = 0;
};

}  // namespace kivo::parser_detail
