// Records as Arrow record batches, through the Arrow C data interface (kivol/arrow_abi.h): the
// columns of a file (the union of its field lists), a builder that fills them record by record,
// and an ArrowArrayStream over a file reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/kivol/arrow_abi.h"
#include "kivo/kivol/file_reader.hpp"
#include "kivo/kivol/model.hpp"
#include "kivo/kivol/record_slots.hpp"

namespace kivo {

enum class ArrowColumnType : std::uint8_t { Int64, Float64, Bool, Utf8 };

// What a utf8 column holds, told to users in the field's metadata under "kivo.encoding".
enum class TextEncoding : std::uint8_t {
  Plain,  // text values (declared str or string): no mark
  Text,   // the inline parts as written, to be cast by the user ("text")
  Json,   // block values as canonical JSON ("json")
  Mixed,  // JSON under the field lists that declare the field block, text under the others
};

struct ArrowColumn {
  std::string name;
  ArrowColumnType type = ArrowColumnType::Utf8;
  TextEncoding encoding = TextEncoding::Plain;
  std::vector<std::int32_t> field_of;  // per field list: the field's position in it, or -1
};

struct ArrowPlan {
  std::vector<ArrowColumn> columns;  // declared names in first-declaration order
  std::size_t field_lists = 0;       // the number of field lists the plan was made from
  bool field_list_column = false;    // "_field_list": several field lists
  bool diagnostics_column = true;    // "_diagnostics"
};

// Column types set by the user: column name to "int64", "float64", "bool" or "utf8" ("string").
using ArrowTypeOverrides = std::vector<std::pair<std::string, std::string>>;

// The columns of records read under `lists`; a message for an override that names no column or
// no type, or for a field that takes the name of an added column.
std::variant<ArrowPlan, std::string> plan_arrow_columns(const std::vector<FieldList>& lists,
                                                        const ArrowTypeOverrides& types,
                                                        bool diagnostics);

// The schema of the batches: a struct with one child per column.
void export_arrow_schema(const ArrowPlan& plan, ArrowSchema* out);

// Text a batch may hold before it is ended early (it then has fewer rows than asked). A record
// adds at most a few times MAX_KIVOL_RECORD_BYTES, so every utf8 column stays far below the
// 2 GiB that 32-bit offsets address.
inline constexpr std::size_t KIVOL_ARROW_BATCH_TEXT_BYTES = 256u << 20;

class ArrowBatchBuilder {
 public:
  // `rows`: the rows the batch is expected to take.
  ArrowBatchBuilder(const ArrowPlan& plan, std::size_t rows);
  ~ArrowBatchBuilder();
  ArrowBatchBuilder(const ArrowBatchBuilder&) = delete;
  ArrowBatchBuilder& operator=(const ArrowBatchBuilder&) = delete;

  // Appends one record read under `lists[record.field_list]` (which the plan must know). A value
  // that does not fit its column is null there, and a diagnostic added to the record says so.
  void append(RecordSlots& record, const std::vector<FieldList>& lists);
  std::size_t rows() const { return rows_; }
  std::size_t text_bytes() const { return text_bytes_; }
  // Moves the rows so far into `out` (a struct array) and starts an empty batch.
  void export_batch(ArrowArray* out);

 private:
  struct Column;
  // A value of another kind than its column's: converted when that loses nothing, else null
  // with a diagnostic that shows `written`.
  void put_cast(Column& column, const ScalarView& value, std::string_view written,
                const FieldDecl& decl, RecordSlots& record);
  void put_text(Column& column, std::string_view text);

  // Where a column's values come from in records of one field list: the field's position, or
  // -1.
  struct Route {
    std::int32_t field = -1;
    bool block = false;
  };

  const ArrowPlan& plan_;
  std::vector<Column> columns_;
  std::vector<Route> routes_;  // per column, for records of field list routed_list_
  std::size_t routed_list_ = SIZE_MAX;
  std::unique_ptr<Column> field_list_;
  std::unique_ptr<Column> diagnostics_[5];  // list offsets, then the struct's four children
  std::size_t diagnostic_rows_ = 0;
  std::size_t rows_ = 0;
  std::size_t text_bytes_ = 0;
  std::string json_;  // scratch for block values
};

// A file reader behind the callbacks of an ArrowArrayStream. The stream and every Python object
// that hands it out share it; the lock keeps a consumer thread and a property read apart.
struct ArrowStreamState {
  ArrowStreamState(std::unique_ptr<KivolStreamReader> file, ArrowPlan columns, std::size_t rows)
      : reader(std::move(file)), plan(std::move(columns)), batch_rows(rows) {}

  std::mutex mutex;
  std::unique_ptr<KivolStreamReader> reader;
  ArrowPlan plan;
  std::size_t batch_rows;
  RecordSlots record;
  std::string last_error;                    // what get_last_error gives
  std::optional<std::string> pending_error;  // reported after the rows read before it
  bool finished = false;
};

// Fills `out` with a stream that keeps `state` alive until the consumer releases it.
void export_arrow_stream(std::shared_ptr<ArrowStreamState> state, ArrowArrayStream* out);

}  // namespace kivo
