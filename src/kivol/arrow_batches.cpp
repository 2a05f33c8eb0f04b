/*
 * Exposes KIVOL records as Arrow data through the Arrow C data and stream interfaces.
 * plan_arrow_columns merges the declarations of all field lists into one column per field name,
 * applies type overrides and checks names. export_arrow_schema and ArrowBatchBuilder both follow
 * that plan, so schema children and batch children come in the same order. The builder fills
 * growable pooled buffers row by row and moves them into the exported arrays, whose release
 * callbacks hand them back through give_pooled_block. The stream's get callbacks lock one shared
 * ArrowStreamState and read records into a fresh builder on each get_next.
 */
#include "kivo/kivol/arrow_batches.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kivo/kivo.hpp"
#include "kivo/parser.hpp"
#include "kivol/arrow_buffer_pool.hpp"

namespace kivo {

namespace {

// Names of the columns the reader appends after the field columns; plan_arrow_columns refuses a
// field with either name while that column is present.
constexpr std::string_view kFieldListColumn = "_field_list";
constexpr std::string_view kDiagnosticsColumn = "_diagnostics";
// The most rows a batch's columns are reserved for at its start.
constexpr std::size_t kReservedRows = 65536;

// ---- schema -----------------------------------------------------------------------------------

struct SchemaHolder {
  // The schema's format, name and metadata pointers point into these strings, so the strings must
  // live until release_schema.
  std::string format, name, metadata;
  std::vector<ArrowSchema*> children;
};

// Releases each child before deleting it, then clears release, which marks the schema as released
// for its consumer.
void release_schema(ArrowSchema* schema) {
  auto* holder = static_cast<SchemaHolder*>(schema->private_data);
  for (ArrowSchema* child : holder->children) {
    if (child->release != nullptr) child->release(child);
    delete child;
  }
  delete holder;
  schema->release = nullptr;
}

void fill_schema(ArrowSchema* out, std::string format, std::string_view name, std::string metadata,
                 std::vector<ArrowSchema*> children) {
  // The holder owns everything the schema points to; its children vector is the very array that
  // children points to.
  auto* holder = new SchemaHolder{std::move(format), std::string(name), std::move(metadata),
                                  std::move(children)};
  out->format = holder->format.c_str();
  out->name = holder->name.c_str();
  out->metadata = holder->metadata.empty() ? nullptr : holder->metadata.data();
  out->flags = ARROW_FLAG_NULLABLE;
  out->n_children = static_cast<std::int64_t>(holder->children.size());
  out->children = holder->children.empty() ? nullptr : holder->children.data();
  out->dictionary = nullptr;
  out->release = release_schema;
  out->private_data = holder;
}

ArrowSchema* new_schema(std::string format, std::string_view name, std::string metadata = {},
                        std::vector<ArrowSchema*> children = {}) {
  auto* schema = new ArrowSchema;
  fill_schema(schema, std::move(format), name, std::move(metadata), std::move(children));
  return schema;
}

// Written in native byte order, as the binary metadata form of the Arrow C data interface uses.
void append_int32(std::string& out, std::int32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// One key and value in the binary form of Arrow metadata.
std::string metadata_of(std::string_view key, std::string_view value) {
  // One pair: count 1, then the key and the value, each after its int32 length. For key
  // kivo.encoding and value text this is 4 + 4 + 13 + 4 + 4 = 29 bytes.
  std::string out;
  append_int32(out, 1);
  append_int32(out, static_cast<std::int32_t>(key.size()));
  out.append(key);
  append_int32(out, static_cast<std::int32_t>(value.size()));
  out.append(value);
  return out;
}

const char* format_of(ArrowColumnType type) {
  switch (type) {
    case ArrowColumnType::Int64:
      return "l";
    case ArrowColumnType::Float64:
      return "g";
    case ArrowColumnType::Bool:
      return "b";
    case ArrowColumnType::Utf8:
      break;
  }
  return "u";
}

std::string_view type_name(ArrowColumnType type) {
  switch (type) {
    case ArrowColumnType::Int64:
      return "int64";
    case ArrowColumnType::Float64:
      return "float64";
    case ArrowColumnType::Bool:
      return "bool";
    case ArrowColumnType::Utf8:
      break;
  }
  return "utf8";
}

std::optional<ArrowColumnType> type_named(std::string_view name) {
  if (name == "int64") return ArrowColumnType::Int64;
  if (name == "float64") return ArrowColumnType::Float64;
  if (name == "bool") return ArrowColumnType::Bool;
  if (name == "utf8" || name == "string") return ArrowColumnType::Utf8;
  return std::nullopt;
}

// The column a declaration gives on its own.
std::pair<ArrowColumnType, TextEncoding> natural_column(const FieldDecl& decl) {
  // A block declaration always becomes JSON text, whatever type it declares.
  if (decl.block) return {ArrowColumnType::Utf8, TextEncoding::Json};
  const std::string* type = decl.declared_type();
  if (type == nullptr) return {ArrowColumnType::Utf8, TextEncoding::Text};
  if (*type == "int") return {ArrowColumnType::Int64, TextEncoding::Plain};
  if (*type == "float") return {ArrowColumnType::Float64, TextEncoding::Plain};
  if (*type == "bool") return {ArrowColumnType::Bool, TextEncoding::Plain};
  if (*type == "str" || *type == "string") return {ArrowColumnType::Utf8, TextEncoding::Plain};
  return {ArrowColumnType::Utf8, TextEncoding::Text};  // read like an undeclared type
}

// The encoding of a utf8 column whose declarations are `a` and `b` (a typed one, as text).
TextEncoding merged(TextEncoding a, ArrowColumnType a_type, TextEncoding b,
                    ArrowColumnType b_type) {
  // A typed declaration counts as Text, because its values land in a utf8 column as written text.
  // merged(Plain, Int64, Plain, Utf8) thus compares Text with Plain and gives Text; Json against
  // Plain gives Mixed.
  const auto as_text = [](TextEncoding e, ArrowColumnType t) {
    return t != ArrowColumnType::Utf8 ? TextEncoding::Text : e;
  };
  a = as_text(a, a_type);
  b = as_text(b, b_type);
  if (a == b) return a;
  if (a == TextEncoding::Json || b == TextEncoding::Json || a == TextEncoding::Mixed ||
      b == TextEncoding::Mixed) {
    return TextEncoding::Mixed;
  }
  return TextEncoding::Text;
}

// ---- arrays -----------------------------------------------------------------------------------

// A growable block of bytes whose memory an exported array takes over.
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  // Every block, whether from take_pooled_block or malloc, goes to give_pooled_block, and so does
  // the null data_ of a buffer that never grew.
  ~Buffer() { give_pooled_block(data_, capacity_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_; }
  // Never null, even when empty: a consumer may read an empty buffer's address.
  const char* exported() {
    if (data_ == nullptr) grow(1);
    return data_;
  }
  char& back() { return data_[size_ - 1]; }
  void reserve(std::size_t capacity) {
    if (capacity_ < capacity) grow(capacity);
  }

  // `n` more bytes at the end, uninitialised.
  char* extend(std::size_t n) {
    // Comparing the free room, rather than size_ + n against capacity_, keeps the test from
    // wrapping.
    if (capacity_ - size_ < n) grow(size_ + n);
    char* at = data_ + size_;
    size_ += n;
    return at;
  }
  template <class T>
  void push(T value) {
    std::memcpy(extend(sizeof value), &value, sizeof value);
  }
  void append(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
  }

 private:
  void grow(std::size_t needed) {
    // At least doubles, with a 4096-byte floor: from 4096 bytes, needing 4100 asks for 8192. The
    // pool may report a larger block through capacity; a malloc block keeps exactly the wanted
    // size.
    const std::size_t wanted = std::max({needed, capacity_ * 2, std::size_t{4096}});
    std::size_t capacity = wanted;
    void* block = take_pooled_block(wanted, &capacity);
    if (block == nullptr) block = std::malloc(wanted);
    if (block == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(block, data_, size_);
    give_pooled_block(data_, capacity_);
    data_ = static_cast<char*>(block);
    capacity_ = capacity;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct ArrayHolder {
  std::vector<Buffer> owned;
  std::vector<const void*> buffers;
  std::vector<ArrowArray*> children;
};

// Mirrors release_schema: children are released and deleted, then the holder with its buffers,
// then release is cleared.
void release_array(ArrowArray* array) {
  auto* holder = static_cast<ArrayHolder*>(array->private_data);
  for (ArrowArray* child : holder->children) {
    if (child->release != nullptr) child->release(child);
    delete child;
  }
  delete holder;
  array->release = nullptr;
}

// `buffers`: the data of each buffer; a null first buffer (no validity) when `nulls` is 0.
void fill_array(ArrowArray* out, std::size_t length, std::int64_t nulls,
                std::vector<Buffer> buffers, std::vector<ArrowArray*> children) {
  auto* holder = new ArrayHolder{std::move(buffers), {}, std::move(children)};
  for (std::size_t i = 0; i < holder->owned.size(); ++i) {
    // Arrow allows a null validity buffer when no value is null; every other buffer gets a
    // non-null address, even when empty.
    holder->buffers.push_back(i == 0 && nulls == 0 ? nullptr : holder->owned[i].exported());
  }
  out->length = static_cast<std::int64_t>(length);
  out->null_count = nulls;
  out->offset = 0;
  out->n_buffers = static_cast<std::int64_t>(holder->buffers.size());
  out->n_children = static_cast<std::int64_t>(holder->children.size());
  // These pointers stay valid because the holder's vectors are not resized after this point.
  out->buffers = holder->buffers.data();
  out->children = holder->children.empty() ? nullptr : holder->children.data();
  out->dictionary = nullptr;
  out->release = release_array;
  out->private_data = holder;
}

// Sets bit `index` of `bits`, which holds the bits before it (later bits of its byte clear).
void push_bit(Buffer& bits, std::size_t index, bool on) {
  // A new zero byte opens at each multiple of 8, so later bits start cleared. Setting index 9
  // lands in byte 1 as bit 1, value 2.
  if (index % 8 == 0) bits.push<char>(0);
  if (on) bits.back() = static_cast<char>(bits.back() | (1 << (index % 8)));
}

}  // namespace

// One column of a batch being built: validity bits, then values (int64 or float64 data, bool
// bits, or the int32 offsets of utf8 and list columns) and the text of utf8 columns. The
// validity bits are only written from the first null on; the rows before it are valid.
struct ArrowBatchBuilder::Column {
  // Offset columns start with offset 0, so n rows have n + 1 offsets.
  explicit Column(ArrowColumnType column_type, bool with_offsets)
      : type(column_type), offsets(with_offsets) {
    if (offsets) values.push<std::int32_t>(0);
  }

  ArrowColumnType type;
  bool offsets;  // utf8 or list
  Buffer validity;
  Buffer values;
  Buffer text;
  std::size_t length = 0;
  std::int64_t nulls = 0;

  // Room for `rows` values without a reallocation.
  void reserve(std::size_t rows) {
    if (offsets) {
      values.reserve((rows + 1) * sizeof(std::int32_t));
    } else if (type == ArrowColumnType::Bool) {
      values.reserve((rows + 7) / 8);
    } else {
      values.reserve(rows * sizeof(std::int64_t));
    }
  }
  void valid() {
    if (nulls != 0) push_bit(validity, length, true);
  }
  void invalid() {
    // At the first null, bits for all earlier rows are written as set. With 10 earlier rows: bytes
    // 0xFF and 0x03, and row 10's cleared bit falls in the second byte; with 8, push_bit opens a
    // new byte for row 8.
    if (nulls++ == 0 && length != 0) {
      // The rows so far are valid.
      char* bits = validity.extend((length + 7) / 8);
      std::memset(bits, 0xFF, length / 8);
      if (length % 8 != 0) bits[length / 8] = static_cast<char>((1 << (length % 8)) - 1);
    }
    push_bit(validity, length, false);
  }
  void null() {
    // A null slot still takes a value: offsets repeat the previous end, giving empty text; bools a
    // cleared bit; numbers 0.
    invalid();
    if (offsets) {
      values.push(static_cast<std::int32_t>(text.size()));
    } else if (type == ArrowColumnType::Bool) {
      push_bit(values, length, false);
    } else {
      values.push<std::int64_t>(0);
    }
    ++length;
  }
  void put_int(std::int64_t value) {
    valid();
    values.push(value);
    ++length;
  }
  void put_float(double value) {
    valid();
    values.push(value);
    ++length;
  }
  void put_bool(bool value) {
    valid();
    push_bit(values, length, value);
    ++length;
  }
  void put_text(std::string_view value) {
    valid();
    text.append(value);
    values.push(static_cast<std::int32_t>(text.size()));
    ++length;
  }
  // A list entry ending at `end` items.
  void put_offset(bool is_valid, std::size_t end) {
    // The end offset is stored for valid and null rows alike, keeping one offset per row after the
    // initial 0.
    if (is_valid) {
      valid();
    } else {
      invalid();
    }
    values.push(static_cast<std::int32_t>(end));
    ++length;
  }

  // Moves the column into `out`; `children` for a list or struct.
  void export_to(ArrowArray* out, std::vector<ArrowArray*> children = {}) {
    // Buffers go as validity, values, then text for utf8; a list column with children exports only
    // validity and offsets. The column is then replaced by a fresh one of the same kind, with
    // offset 0, ready for the next batch.
    std::vector<Buffer> buffers;
    buffers.push_back(std::move(validity));
    buffers.push_back(std::move(values));
    if (offsets && children.empty()) buffers.push_back(std::move(text));
    fill_array(out, length, nulls, std::move(buffers), std::move(children));
    *this = Column(type, offsets);
  }
};

namespace {

std::optional<std::int64_t> as_int(const ScalarView& v) {
  if (v.tag == Tag::Int) return v.integer;
  // Integral finite floats in [-2^63, 2^63) convert: 3.0 gives 3, while 3.5 or 2^63 give nothing.
  // The bounds keep the cast within its defined range.
  if (v.tag == Tag::Float && std::isfinite(v.number) && std::trunc(v.number) == v.number &&
      v.number >= -9223372036854775808.0 && v.number < 9223372036854775808.0) {
    return static_cast<std::int64_t>(v.number);
  }
  return std::nullopt;
}

std::optional<double> as_float(const ScalarView& v) {
  if (v.tag == Tag::Float) return v.number;
  if (v.tag == Tag::Int) {
    // An Int converts only when the round trip gives it back: 2^53 + 1 becomes 2^53 as a double
    // and fails. INT64_MAX rounds to 2^63, so the range test must run before the cast back.
    const auto d = static_cast<double>(v.integer);
    // Only integers that a double holds exactly.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
        static_cast<std::int64_t>(d) == v.integer) {
      return d;
    }
  }
  return std::nullopt;
}

}  // namespace

// Columns appear in the order names are first seen across the lists; field_of holds, per list, the
// index of the field filling the column, or -1 when the list lacks it.
std::variant<ArrowPlan, std::string> plan_arrow_columns(const std::vector<FieldList>& lists,
                                                        const ArrowTypeOverrides& types,
                                                        bool diagnostics) {
  ArrowPlan plan;
  plan.field_lists = lists.size();
  plan.field_list_column = lists.size() > 1;
  plan.diagnostics_column = diagnostics;
  Map<std::size_t> position;
  std::vector<std::pair<ArrowColumnType, TextEncoding>> natural;
  for (std::size_t l = 0; l < lists.size(); ++l) {
    for (std::size_t f = 0; f < lists[l].fields.size(); ++f) {
      const FieldDecl& decl = lists[l].fields[f];
      const auto column = natural_column(decl);
      auto [found, fresh] = position.emplace(decl.name, plan.columns.size());
      if (fresh) {
        plan.columns.push_back(ArrowColumn{decl.name, column.first, column.second,
                                           std::vector<std::int32_t>(lists.size(), -1)});
        natural.push_back(column);
      } else {
        ArrowColumn& existing = plan.columns[found->second];
        // Two declarations of one name that disagree in type or encoding make the column utf8,
        // with merged encodings: int in one list and str in another gives utf8 with Text.
        if (existing.type != column.first || existing.encoding != column.second) {
          existing.encoding = merged(existing.encoding, existing.type, column.second, column.first);
          existing.type = ArrowColumnType::Utf8;
        }
      }
      plan.columns[position.find(decl.name)->second].field_of[l] = static_cast<std::int32_t>(f);
    }
  }
  // Overrides run after merging, so they decide the final type; an unknown field or type name ends
  // the plan with an error text.
  for (const auto& [name, type_text] : types) {
    const auto found = position.find(name);
    if (found == position.end()) {
      return "types names `" + elide(name) + "`, which is no field of the file";
    }
    const auto type = type_named(type_text);
    if (!type) {
      return "type `" + elide(type_text) + "` for column `" + elide(name) +
             "` is not one of int64, float64, bool, utf8";
    }
    ArrowColumn& column = plan.columns[found->second];
    // A typed column forced to utf8 carries written text; a utf8 column forced to a typed one
    // keeps its encoding, which the schema then leaves out.
    if (*type == ArrowColumnType::Utf8 && column.type != ArrowColumnType::Utf8) {
      column.encoding = TextEncoding::Text;
    }
    column.type = *type;
  }
  for (const ArrowColumn& column : plan.columns) {
    if ((plan.field_list_column && column.name == kFieldListColumn) ||
        (diagnostics && column.name == kDiagnosticsColumn)) {
      return "a field is named `" + column.name +
             "`, the name of a column the Arrow reader adds (diagnostics=False leaves "
             "`_diagnostics` out)";
    }
  }
  return plan;
}

// The top-level struct's children follow plan order, then _field_list, then _diagnostics as a list
// of structs of record_index, line, kind and message; export_batch builds its children in this
// same order.
void export_arrow_schema(const ArrowPlan& plan, ArrowSchema* out) {
  std::vector<ArrowSchema*> children;
  for (const ArrowColumn& column : plan.columns) {
    std::string metadata;
    // Only utf8 columns carry the kivo.encoding metadata, and only when the encoding is not Plain.
    switch (column.type == ArrowColumnType::Utf8 ? column.encoding : TextEncoding::Plain) {
      case TextEncoding::Text:
        metadata = metadata_of("kivo.encoding", "text");
        break;
      case TextEncoding::Json:
        metadata = metadata_of("kivo.encoding", "json");
        break;
      case TextEncoding::Mixed:
        metadata = metadata_of("kivo.encoding", "mixed");
        break;
      case TextEncoding::Plain:
        break;
    }
    children.push_back(new_schema(format_of(column.type), column.name, std::move(metadata)));
  }
  if (plan.field_list_column) children.push_back(new_schema("l", kFieldListColumn));
  if (plan.diagnostics_column) {
    ArrowSchema* item = new_schema("+s", "item", {},
                                   {new_schema("l", "record_index"), new_schema("l", "line"),
                                    new_schema("u", "kind"), new_schema("u", "message")});
    children.push_back(new_schema("+l", kDiagnosticsColumn, {}, {item}));
  }
  fill_schema(out, "+s", "", {}, std::move(children));
}

ArrowBatchBuilder::ArrowBatchBuilder(const ArrowPlan& plan, std::size_t rows) : plan_(plan) {
  columns_.reserve(plan.columns.size());
  routes_.resize(plan.columns.size());
  // Memory not written is never touched, so a reservation for rows that do not come costs
  // little; it is bounded all the same.
  rows = std::min(rows, kReservedRows);
  for (const ArrowColumn& column : plan.columns) {
    columns_.emplace_back(column.type, column.type == ArrowColumnType::Utf8);
    columns_.back().reserve(rows);
  }
  if (plan.field_list_column) {
    field_list_ = std::make_unique<Column>(ArrowColumnType::Int64, false);
  }
  if (plan.diagnostics_column) {
    // diagnostics_[0] holds the list offsets; [1] to [4] hold record_index, line, kind and
    // message, in the schema's item field order.
    diagnostics_[0] = std::make_unique<Column>(ArrowColumnType::Utf8, true);
    diagnostics_[1] = std::make_unique<Column>(ArrowColumnType::Int64, false);
    diagnostics_[2] = std::make_unique<Column>(ArrowColumnType::Int64, false);
    diagnostics_[3] = std::make_unique<Column>(ArrowColumnType::Utf8, true);
    diagnostics_[4] = std::make_unique<Column>(ArrowColumnType::Utf8, true);
  }
}

ArrowBatchBuilder::~ArrowBatchBuilder() = default;

void ArrowBatchBuilder::put_cast(Column& column, const ScalarView& value, std::string_view written,
                                 const FieldDecl& decl, RecordSlots& record) {
  // A null stays null without a diagnostic; only a value that fits in no way gives CastFailed.
  if (value.tag == Tag::Null) {
    column.null();
    return;
  }
  // Each numeric column tries only its own conversion: a Float 2.5 for an int64 column gives no
  // integer and becomes null with a diagnostic, while an Int 7 for a float64 column becomes 7.0.
  const auto integer = column.type == ArrowColumnType::Int64 ? as_int(value) : std::nullopt;
  const auto number = column.type == ArrowColumnType::Float64 ? as_float(value) : std::nullopt;
  if (integer) {
    column.put_int(*integer);
  } else if (number) {
    column.put_float(*number);
  } else if (column.type == ArrowColumnType::Bool && value.tag == Tag::Bool) {
    column.put_bool(value.boolean);
  } else {
    column.null();
    record.diagnostics.push_back(Diagnostic{DiagnosticKind::CastFailed,
                                            "field `" + decl.name + "`: `" + elide(written) +
                                                "` does not fit the column type " +
                                                std::string(type_name(column.type)),
                                            record.index, record.line});
  }
}

void ArrowBatchBuilder::put_text(Column& column, std::string_view text) {
  column.put_text(text);
  text_bytes_ += text.size();
}

void ArrowBatchBuilder::append(RecordSlots& record, const std::vector<FieldList>& lists) {
  const FieldList& list = lists[record.field_list];
  // Routes are recomputed only when a record's field list differs from the previous record's, so a
  // run of records of one list reuses them.
  if (record.field_list != routed_list_) {
    routed_list_ = record.field_list;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const std::int32_t f = plan_.columns[c].field_of[record.field_list];
      routes_[c] = Route{f, f >= 0 && list.fields[static_cast<std::size_t>(f)].block};
    }
  }
  // PERF: held here, the addresses need no reload after each store to a column.
  Column* const columns = columns_.data();
  const std::size_t count = columns_.size();
  const Route* const routes = routes_.data();
  const FieldSlot* const slots = record.fields.data();
  for (std::size_t c = 0; c < count; ++c) {
    Column& column = columns[c];
    const Route route = routes[c];
    if (route.field < 0) {
      column.null();
      continue;
    }
    const FieldSlot& slot = slots[static_cast<std::size_t>(route.field)];
    const FieldDecl& decl = list.fields[static_cast<std::size_t>(route.field)];
    if (route.block) {
      if (!slot.block || slot.block->is_null()) {
        column.null();
        continue;
      }
      json_.clear();
      write_json_depth(json_, *slot.block, 0);
      if (column.type == ArrowColumnType::Utf8) {
        put_text(column, json_);
      } else {
        // A block column overridden to a typed column casts the block's own value; the JSON text
        // appears only in a failure message.
        put_cast(column, ScalarView::of(*slot.block), json_, decl, record);
      }
      continue;
    }
    // An inline part: its value was read by the field's type.
    const ScalarView& value = slot.inline_value;
    switch (column.type) {
      case ArrowColumnType::Utf8:
        // An empty unquoted part is null, while quoted empty text stays an empty string.
        if (slot.text.empty() && !slot.quoted) {
          column.null();
        } else {
          put_text(column, slot.text);
        }
        continue;
      case ArrowColumnType::Int64:
        // A break falls through to put_cast: an inline Float 4.0 in an int64 column still becomes
        // 4 there.
        if (value.tag != Tag::Int) break;
        column.put_int(value.integer);
        continue;
      case ArrowColumnType::Float64:
        if (value.tag != Tag::Float) break;
        column.put_float(value.number);
        continue;
      case ArrowColumnType::Bool:
        if (value.tag != Tag::Bool) break;
        column.put_bool(value.boolean);
        continue;
    }
    put_cast(column, value, slot.text, decl, record);
  }
  if (field_list_) field_list_->put_int(static_cast<std::int64_t>(record.field_list));
  if (diagnostics_[0]) {
    for (const Diagnostic& d : record.diagnostics) {
      diagnostics_[1]->put_int(static_cast<std::int64_t>(d.record_index));
      diagnostics_[2]->put_int(static_cast<std::int64_t>(d.line));
      diagnostics_[3]->put_text(kind_name(d.kind));
      diagnostics_[4]->put_text(d.message);
      text_bytes_ += d.message.size() + 24;
    }
    diagnostic_rows_ += record.diagnostics.size();
    // Each record adds one list entry holding its diagnostics, null when it has none. Records with
    // 2, 0 and 1 diagnostics give offsets 0, 2, 2, 3, with the second row null.
    diagnostics_[0]->put_offset(!record.diagnostics.empty(), diagnostic_rows_);
  }
  ++rows_;
}

void ArrowBatchBuilder::export_batch(ArrowArray* out) {
  // Children are built in the schema's order; each column resets as it exports, and the counters
  // reset at the end, so the builder can start another batch.
  std::vector<ArrowArray*> children;
  for (Column& column : columns_) {
    children.push_back(new ArrowArray);
    column.export_to(children.back());
  }
  if (field_list_) {
    children.push_back(new ArrowArray);
    field_list_->export_to(children.back());
  }
  if (diagnostics_[0]) {
    std::vector<ArrowArray*> fields;
    for (int i = 1; i < 5; ++i) {
      fields.push_back(new ArrowArray);
      diagnostics_[i]->export_to(fields.back());
    }
    auto* item = new ArrowArray;
    // The item struct and the top-level struct have no nulls, so their single buffer slot is
    // exported as a null validity pointer.
    fill_array(item, diagnostic_rows_, 0, std::vector<Buffer>(1), std::move(fields));
    children.push_back(new ArrowArray);
    diagnostics_[0]->export_to(children.back(), {item});
    diagnostic_rows_ = 0;
  }
  fill_array(out, rows_, 0, std::vector<Buffer>(1), std::move(children));
  rows_ = 0;
  text_bytes_ = 0;
}

// ---- stream -----------------------------------------------------------------------------------

namespace {

ArrowStreamState& state_of(ArrowArrayStream* stream) {
  // private_data holds a heap-allocated shared_ptr, so the stream shares the state rather than
  // owning it alone.
  return **static_cast<std::shared_ptr<ArrowStreamState>*>(stream->private_data);
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  ArrowStreamState& state = state_of(stream);
  const std::lock_guard lock(state.mutex);
  try {
    export_arrow_schema(state.plan, out);
    return 0;
  } catch (const std::bad_alloc&) {
    state.last_error = "out of memory";
    return ENOMEM;
  }
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  ArrowStreamState& state = state_of(stream);
  const std::lock_guard lock(state.mutex);
  try {
    ArrowBatchBuilder batch(state.plan, state.batch_rows);
    while (!state.finished && !state.pending_error && batch.rows() < state.batch_rows &&
           batch.text_bytes() < KIVOL_ARROW_BATCH_TEXT_BYTES) {
      StreamStep step = state.reader->next_record(state.record);
      if (std::holds_alternative<RecordReady>(step)) {
        // A field list index beyond the plan's means the file changed after the split pass;
        // appending the record would index field_of past its end.
        if (state.record.field_list >= state.plan.field_lists) {
          state.pending_error =
              "KIVOL field list at line " +
              std::to_string(state.reader->core().field_lists[state.record.field_list].line) +
              " was not seen by the split pass (the file changed while it was read)";
          break;
        }
        batch.append(state.record, state.reader->core().field_lists);
      } else if (auto* failure = std::get_if<KivolError>(&step)) {
        // A read error is held in pending_error rather than returned, so rows already gathered in
        // this batch are still delivered first.
        state.pending_error = failure->display();
      } else if (auto* io_failure = std::get_if<KivolIoError>(&step)) {
        state.pending_error = "I/O error while reading KIVOL: " + io_failure->message;
      } else {
        state.finished = true;
      }
    }
    if (batch.rows() > 0) {
      batch.export_batch(out);
      return 0;
    }
    // The held error surfaces on the next call that gathers no rows: it moves to last_error, EIO
    // is returned and the stream is marked finished, so later calls return the end of the stream.
    if (state.pending_error) {
      state.last_error = std::move(*state.pending_error);
      state.pending_error.reset();
      state.finished = true;
      return EIO;
    }
    out->release = nullptr;  // the end of the stream
    return 0;
  } catch (const std::bad_alloc&) {
    state.last_error = "out of memory";
    return ENOMEM;
  }
}

const char* stream_last_error(ArrowArrayStream* stream) {
  ArrowStreamState& state = state_of(stream);
  const std::lock_guard lock(state.mutex);
  return state.last_error.empty() ? nullptr : state.last_error.c_str();
}

void stream_release(ArrowArrayStream* stream) {
  delete static_cast<std::shared_ptr<ArrowStreamState>*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

void export_arrow_stream(std::shared_ptr<ArrowStreamState> state, ArrowArrayStream* out) {
  out->private_data = new std::shared_ptr<ArrowStreamState>(std::move(state));
  out->get_schema = stream_get_schema;
  out->get_next = stream_get_next;
  out->get_last_error = stream_last_error;
  out->release = stream_release;
}

}  // namespace kivo
