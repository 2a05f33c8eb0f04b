// Any text given to the record-lines readers ends in records, diagnostics or a hard error, never
// in a crash or a hang. On UTF-8 input the file reader agrees with the text reader record for
// record. What the writer writes reads back: a parsed document written again reads back into the
// same records, and so do records built from the input bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/kivol/kivol.hpp"
#include "kivol/utf8_check.hpp"

namespace {

using namespace kivo;

// A memory-backed file, so the file reader is exercised without touching the disk.
struct MemoryFile {
  int fd = memfd_create("kivol_fuzz", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void fill(std::string_view data) const {
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
      std::abort();
    }
  }
};

bool same_diagnostics(const std::vector<Diagnostic>& a, const std::vector<Diagnostic>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].line != b[i].line || a[i].message != b[i].message ||
        a[i].record_index != b[i].record_index) {
      return false;
    }
  }
  return true;
}

// The file reader must give what the text reader gives.
void check_stream(std::string_view text, bool validate,
                  const std::variant<KivolDocument, KivolError>& whole) {
  static const MemoryFile file;
  file.fill(text);
  auto opened = KivolStreamReader::open(file.path, validate);
  if (std::holds_alternative<KivolIoError>(opened)) std::abort();
  const auto* expected_error = std::get_if<KivolError>(&whole);
  if (auto* error = std::get_if<KivolError>(&opened)) {
    if (!expected_error || error->display() != expected_error->display()) std::abort();
    return;
  }
  auto& reader = *std::get<std::unique_ptr<KivolStreamReader>>(opened);
  std::vector<Diagnostic> diagnostics;
  std::size_t count = 0;
  for (;;) {
    StreamItem item = reader.next_record();
    if (auto* record = std::get_if<KivolRecord>(&item)) {
      if (!expected_error) {
        const auto& document = std::get<KivolDocument>(whole);
        if (count >= document.record_count() || !(record->value == document.record(count)) ||
            record->line != document.record_lines[count]) {
          std::abort();
        }
      }
      diagnostics.insert(diagnostics.end(), record->diagnostics.begin(), record->diagnostics.end());
      ++count;
      continue;
    }
    if (std::holds_alternative<KivolIoError>(item)) std::abort();
    if (auto* error = std::get_if<KivolError>(&item)) {
      if (!expected_error || error->display() != expected_error->display()) std::abort();
      return;
    }
    break;
  }
  if (expected_error) std::abort();
  const auto& document = std::get<KivolDocument>(whole);
  const auto& trailing = reader.core().pending_diagnostics;
  diagnostics.insert(diagnostics.end(), trailing.begin(), trailing.end());
  if (count != document.record_count() || !same_diagnostics(diagnostics, document.diagnostics)) {
    std::abort();
  }
}

// Records written and read back give the same values, with every declared field present (null
// where the record lacked it), and no diagnostic; or the writer refused them as Unwritable.
void check_round_trip(const std::vector<FieldDecl>& fields, const std::vector<Value>& records) {
  auto written = write_lines(fields, records);
  if (const auto* refused = std::get_if<KivolError>(&written)) {
    if (refused->kind != KivolErrorKind::Unwritable) std::abort();
    return;
  }
  auto read = parse_lines_with(std::get<std::string>(written), false);
  if (std::holds_alternative<KivolError>(read)) std::abort();
  const auto& document = std::get<KivolDocument>(read);
  if (document.record_count() != records.size() || !document.diagnostics.empty()) std::abort();
  for (std::size_t i = 0; i < records.size(); ++i) {
    Value expected = records[i];
    for (const FieldDecl& field : fields) expected.as_object().try_emplace(field.name, Value());
    if (!(document.record(i) == expected)) std::abort();
  }
}

// Records shaped by the input bytes: up to four fields holding scalars, texts cut from the
// input, lists and nested objects.
struct RecordMaker {
  std::string_view bytes;
  std::size_t pos = 0;

  unsigned next() { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos++]) : 0; }
  std::string text() {
    const std::size_t wanted = next() % 12;
    const std::size_t length = std::min(wanted, bytes.size() - pos);
    const std::string out(bytes.substr(pos, length));
    pos += length;
    return out;
  }
  Value value(int depth) {
    switch (next() % 9) {
      case 0:
        return Value();
      case 1:
        return Value(static_cast<std::int64_t>(next()) - 128);
      case 2: {
        const unsigned n = next();
        if (n == 255) return Value(std::numeric_limits<double>::infinity());
        return Value(static_cast<double>(n) / 8.0 - 16.0);
      }
      case 3:
        return Value(next() % 2 == 0);
      case 4:
      case 5:
        return Value(text());
      case 6: {
        if (depth > 3) return Value(text());
        Array items;
        for (unsigned n = next() % 4; n > 0; --n) items.push_back(value(depth + 1));
        return Value(std::move(items));
      }
      default: {
        if (depth > 3) return Value(text());
        Object object;
        for (unsigned n = next() % 4; n > 0; --n) object.insert_or_assign(text(), value(depth + 1));
        return Value(std::move(object));
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool validate = data[0] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto whole = parse_lines_with(text, validate);
  if (!find_utf8_fault(text)) check_stream(text, validate, whole);

  // A parsed document written again reads back into the same records, or is refused.
  if (const auto* document = std::get_if<KivolDocument>(&whole)) {
    auto written = write_document(*document);
    if (const auto* out = std::get_if<std::string>(&written)) {
      auto again = parse_lines_with(*out, false);
      const auto* reread = std::get_if<KivolDocument>(&again);
      if (!reread || reread->record_count() != document->record_count()) std::abort();
      for (std::size_t i = 0; i < document->record_count(); ++i) {
        if (!(reread->record(i) == document->record(i))) std::abort();
      }
    } else if (std::get<KivolError>(written).kind != KivolErrorKind::Unwritable) {
      std::abort();
    }
  }

  RecordMaker maker{text};
  std::vector<FieldDecl> fields;
  static const char* const kTypes[] = {"int", "float", "bool", "string", "other"};
  for (const char* name : {"a", "b", "c", "d"}) {
    FieldDecl decl;
    decl.name = name;
    const unsigned shape = maker.next() % 10;
    decl.block = shape == 0;
    if (shape >= 5) decl.type_hint = kTypes[shape - 5];
    fields.push_back(std::move(decl));
  }
  std::vector<Value> records;
  for (unsigned n = maker.next() % 5; n > 0; --n) {
    Object record;
    for (const auto& field : fields) {
      if (maker.next() % 4 != 0) record.insert_or_assign(field.name, maker.value(0));
    }
    records.push_back(Value(std::move(record)));
  }
  check_round_trip(fields, records);
  return 0;
}
