/*
 * Checks KIVOL, a line format in which a `!kivol` prologue and `!fields` lists introduce records
 * made of `;`-separated inline parts plus indented block lines. Records are read by the whole-text
 * parse_lines_with and by KivolStreamReader from a file, and written by write_lines and
 * write_document. Fatal problems come back as KivolError and lesser ones as Diagnostic entries
 * with a line and a record index. The helpers unwrap those results and collect a stream into
 * StreamOutcome; expect_stream_agrees runs both readers on one text and demands the same records
 * and diagnostics. Limits, interrupt polling and the Arrow buffer pool come last.
 */
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/kivo.hpp"
#include "kivo/kivol/kivol.hpp"
#include "kivol/arrow_buffer_pool.hpp"
#include "number_text.hpp"
#include "value_builders.hpp"

using namespace kivo;

namespace {

using kivo::test_support::obj;

// Returns an empty document after recording the failure, so the caller's following checks still
// run and report.
KivolDocument parse_ok(std::string_view text, bool validate = false) {
  auto result = parse_lines_with(text, validate);
  if (auto* failure = std::get_if<KivolError>(&result)) {
    ADD_FAILURE() << "unexpected error: " << failure->display() << "\nfor:\n" << text;
    return {};
  }
  return std::get<KivolDocument>(std::move(result));
}

// When the text parses, a default error is returned, which then fails the caller's field
// comparisons.
KivolError parse_error(std::string_view text) {
  auto result = parse_lines_with(text, false);
  if (auto* failure = std::get_if<KivolError>(&result)) return *failure;
  ADD_FAILURE() << "expected an error for:\n" << text;
  return {};
}

// An expected diagnostic; record_index is left out and checked separately where it matters.
struct Diag {
  DiagnosticKind kind;
  std::size_t line;
  std::string message;
};

void expect_diagnostics(const std::vector<Diagnostic>& actual, const std::vector<Diag>& expected,
                        const std::string& context) {
  // ASSERT returns from the helper on a count mismatch, so the loop below never indexes past
  // either vector.
  ASSERT_EQ(actual.size(), expected.size()) << context;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Kinds are compared through kind_name, so a mismatch prints a name instead of a number.
    EXPECT_EQ(kind_name(actual[i].kind), kind_name(expected[i].kind)) << context << " #" << i;
    EXPECT_EQ(actual[i].line, expected[i].line) << context << " #" << i;
    EXPECT_EQ(actual[i].message, expected[i].message) << context << " #" << i;
  }
}

std::string temp_file(const std::string& name, std::string_view content) {
  // The process id in the name keeps concurrent test processes apart.
  const std::string path = testing::TempDir() + "kivol_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Every record of a file stream, or the error that ended it (as text).
struct StreamOutcome {
  std::vector<KivolRecord> records;
  // Diagnostics not attached to any returned record, still pending in the reader core at the end.
  std::vector<Diagnostic> trailing;
  // Empty on a clean end; otherwise the error's display text, or "io: " followed by the message
  // for an I/O error.
  std::string error;
};

StreamOutcome stream_path(const std::string& path, bool validate = false) {
  StreamOutcome outcome;
  // Opening can fail with a format error as well as an I/O error; both are kept as text.
  auto opened = KivolStreamReader::open(path, validate);
  if (auto* failure = std::get_if<KivolError>(&opened)) {
    outcome.error = failure->display();
    return outcome;
  }
  if (auto* failure = std::get_if<KivolIoError>(&opened)) {
    outcome.error = "io: " + failure->message;
    return outcome;
  }
  auto& reader = *std::get<std::unique_ptr<KivolStreamReader>>(opened);
  for (;;) {
    // Each call yields a record, a format error, an I/O error, or monostate at the clean end;
    // anything but a record ends the loop.
    StreamItem item = reader.next_record();
    if (auto* record = std::get_if<KivolRecord>(&item)) {
      outcome.records.push_back(std::move(*record));
      continue;
    }
    if (auto* failure = std::get_if<KivolError>(&item)) outcome.error = failure->display();
    if (auto* failure = std::get_if<KivolIoError>(&item)) outcome.error = "io: " + failure->message;
    break;
  }
  // A finished reader must stay finished: one more call after the end or after an error yields
  // monostate again.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reader.next_record()));
  // Diagnostics after the last record, such as trailing orphan lines, belong to no record and
  // remain pending in the core.
  outcome.trailing = reader.core().pending_diagnostics;
  return outcome;
}

StreamOutcome stream_text(const std::string& name, std::string_view text, bool validate = false) {
  return stream_path(temp_file(name, text), validate);
}

// The whole-text parse and the file stream must agree record for record.
void expect_stream_agrees(std::string_view text, bool validate = false) {
  const StreamOutcome streamed = stream_text("agree.kivol", text, validate);
  auto whole = parse_lines_with(text, validate);
  // A text that the whole parse refuses must make the stream fail with the same display text.
  if (auto* failure = std::get_if<KivolError>(&whole)) {
    EXPECT_EQ(streamed.error, failure->display()) << text;
    return;
  }
  const KivolDocument& document = std::get<KivolDocument>(whole);
  EXPECT_EQ(streamed.error, "") << text;
  ASSERT_EQ(streamed.records.size(), document.record_count()) << text;
  std::vector<Diagnostic> diagnostics;
  // Diagnostics are gathered record by record and then the trailing ones are added; together they
  // must equal the document's single list, in order.
  for (std::size_t i = 0; i < streamed.records.size(); ++i) {
    EXPECT_EQ(streamed.records[i].value, document.record(i)) << text << " record " << i;
    EXPECT_EQ(streamed.records[i].line, document.record_lines[i]);
    EXPECT_EQ(streamed.records[i].field_list, document.record_field_lists[i]);
    for (const auto& d : streamed.records[i].diagnostics) diagnostics.push_back(d);
  }
  for (const auto& d : streamed.trailing) diagnostics.push_back(d);
  ASSERT_EQ(diagnostics.size(), document.diagnostics.size()) << text;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    EXPECT_EQ(diagnostics[i].message, document.diagnostics[i].message);
    EXPECT_EQ(diagnostics[i].line, document.diagnostics[i].line);
    EXPECT_EQ(diagnostics[i].record_index, document.diagnostics[i].record_index);
  }
}

}  // namespace

TEST(KivolModel, ElideCutsOnCharacterBoundaries) {
  const std::string a48(48, 'a');
  // 48 bytes is the longest text left whole; one byte more is cut to 48 bytes and gets the
  // three-byte mark appended.
  EXPECT_EQ(elide(a48), a48);
  EXPECT_EQ(elide(a48 + "b"), a48 + "\xE2\x80\xA6");
  // A 3-byte character at bytes 47..49 (1-based) cannot be split.
  const std::string sixty = std::string(46, 'x') + "\xE2\x82\xAC" + std::string(11, 'y');
  ASSERT_EQ(sixty.size(), 60u);
  EXPECT_EQ(elide(sixty), std::string(46, 'x') + "\xE2\x80\xA6");
}

TEST(KivolModel, ErrorDisplayAndShortestNumbers) {
  const KivolError e = parse_error("!kivol 1\n!fields a[block]\n");
  // The display form is "KIVOL <kind> at line <n>: <message>".
  EXPECT_EQ(e.display(),
            "KIVOL ZeroArity at line 2: field list has arity 0 \xE2\x80\x94 every field is "
            "declared [block]; at least one inline field is required");
  // fixed_notation never uses an exponent and drops a zero fraction.
  EXPECT_EQ(fixed_notation(3.0), "3");
  EXPECT_EQ(fixed_notation(2.5), "2.5");
  EXPECT_EQ(fixed_notation(1e20), "100000000000000000000");
  EXPECT_EQ(fixed_notation(-0.001), "-0.001");
}

TEST(KivolPrologue, Errors) {
  struct Case {
    std::string text;
    KivolErrorKind kind;
    std::size_t line;
    std::string message;
  };
  const std::string missing = "document has no `!kivol <version>` prologue";
  const std::vector<Case> cases = {
      {"", KivolErrorKind::MissingPrologue, 1, missing},
      {"# a\n// b\n\n# c\n", KivolErrorKind::MissingPrologue, 4, missing},
      {"x", KivolErrorKind::MissingPrologue, 1, "expected `!kivol <version>`, found `x`"},
      {"!kivol1", KivolErrorKind::MissingPrologue, 1,
       "expected `!kivol <version>`, found `!kivol1`"},
      {"!kivol", KivolErrorKind::MissingPrologue, 1, "expected `!kivol <version>`, found `!kivol`"},
      {"!kivol 1.0", KivolErrorKind::MissingPrologue, 1,
       "prologue version must be a decimal integer, found `1.0`"},
      {"!kivol 2", KivolErrorKind::UnsupportedVersion, 1,
       "KIVOL version `2` is not supported (this build implements 1)"},
      {"!kivol 99999999999", KivolErrorKind::UnsupportedVersion, 1,
       "KIVOL version `99999999999` is not supported (this build implements 1)"},
      {"###\n!kivol 1\n###\n!kivol 2", KivolErrorKind::UnsupportedVersion, 4,
       "KIVOL version `2` is not supported (this build implements 1)"},
      {"!kivol 1\n!fields a\n1\n!kivol 3\n", KivolErrorKind::UnsupportedVersion, 4,
       "KIVOL version `3` is not supported (this build implements 1)"},
      {"!kivol 1\n!fieldsx a\n", KivolErrorKind::UnknownDirective, 2,
       "`!fieldsx a` is neither a prologue nor a field list; a record starting with `!` must "
       "quote it"},
      {"!kivol 1\n1\n", KivolErrorKind::NoFieldList, 2, "record line with no `!fields` in effect"},
  };
  for (const auto& c : cases) {
    const KivolError e = parse_error(c.text);
    EXPECT_EQ(kind_name(e.kind), kind_name(c.kind)) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.message, c.message) << c.text;
  }
}

TEST(KivolPrologue, AcceptedForms) {
  // Accepted: leading spaces, a byte order mark, a tab, a leading zero in the version, CRLF, and a
  // repeated prologue of the same version, even between records.
  for (const std::string text :
       {"  !kivol 1\n", "\xEF\xBB\xBF!kivol 1\n", "!kivol\t1", "!kivol 01\r\n",
        "# c\n\n!kivol 1\n!kivol 1\n", "!kivol 1\n!fields a\n1\n!kivol 1\n2\n"}) {
    EXPECT_EQ(parse_ok(text).version, 1u) << text;
  }
}

TEST(KivolFieldList, Errors) {
  struct Case {
    std::string fields;
    KivolErrorKind kind;
    std::string message;
  };
  const std::string long_name(256, 'n');
  // f0 through f4096 makes 4097 fields, one past the limit.
  std::string too_many = "!fields f0";
  for (int i = 1; i <= 4096; ++i) too_many += "; f" + std::to_string(i);
  const std::vector<Case> cases = {
      {"!fields a;", KivolErrorKind::MalformedFieldList, "empty field declaration"},
      {"!fields", KivolErrorKind::MalformedFieldList, "`!fields` declares no fields"},
      {"!fields   ", KivolErrorKind::MalformedFieldList, "`!fields` declares no fields"},
      {"!fields (int)", KivolErrorKind::MalformedFieldList,
       "field declaration `(int)` has no name"},
      {"!fields a(int", KivolErrorKind::MalformedFieldList,
       "unterminated `(` in field declaration `a(int`"},
      {"!fields a[min:1", KivolErrorKind::MalformedFieldList,
       "unterminated `[` in field declaration `a[min:1`"},
      {"!fields name [block]", KivolErrorKind::MalformedFieldList,
       "trailing `[block]` in field declaration `name [block]`"},
      {"!fields n:env", KivolErrorKind::MarkerChain,
       "marker chain `:env` is not allowed in a field declaration"},
      {"!fields a(int)[block]", KivolErrorKind::BlockWithType,
       "field `a` combines `block` with a type"},
      {"!fields a[type:int, block]", KivolErrorKind::BlockWithType,
       "field `a` combines `block` with a type"},
      {"!fields a(random)", KivolErrorKind::NonDeterministicHint,
       "non-deterministic type hint `random` on field `a`"},
      {"!fields a(random:int)", KivolErrorKind::NonDeterministicHint,
       "non-deterministic type hint `random:int` on field `a`"},
      {"!fields a[type:random:float]", KivolErrorKind::NonDeterministicHint,
       "non-deterministic type hint `random:float` on field `a`"},
      {"!fields a; b; a", KivolErrorKind::DuplicateField, "duplicate field name `a`"},
      {"!fields a[block]; b[block]", KivolErrorKind::ZeroArity,
       "field list has arity 0 \xE2\x80\x94 every field is declared [block]; at least one inline "
       "field is required"},
      {"!fields " + long_name, KivolErrorKind::LimitExceeded,
       "field name is 256 bytes, limit is 255"},
      {too_many, KivolErrorKind::LimitExceeded, "more than 4096 fields in one field list"},
  };
  for (const auto& c : cases) {
    const KivolError e = parse_error("!kivol 1\n# x\n" + c.fields + "\n");
    EXPECT_EQ(kind_name(e.kind), kind_name(c.kind)) << c.fields.substr(0, 60);
    EXPECT_EQ(e.line, 3u);
    EXPECT_EQ(e.message, c.message) << c.fields.substr(0, 60);
  }
}

// Arity counts inline fields only: five fields with one [block] gives 4. Spaces inside the
// parentheses are trimmed, and brackets nested inside brackets, as in b[x[y]z], do not make a
// field a block.
TEST(KivolFieldList, Declarations) {
  const KivolDocument d = parse_ok(
      "!kivol 1\n!fields id; name( string ); tags[block]; code(int)[required, min:1]; "
      "b[x[y]z]\n");
  ASSERT_EQ(d.field_lists.size(), 1u);
  const FieldList& list = d.field_lists[0];
  EXPECT_EQ(list.arity, 4u);
  EXPECT_EQ(list.line, 2u);
  ASSERT_EQ(list.fields.size(), 5u);
  EXPECT_EQ(list.fields[1].type_hint, "string");
  EXPECT_TRUE(list.fields[2].block);
  EXPECT_TRUE(list.fields[3].constraints.required);
  EXPECT_EQ(list.fields[3].constraints.min, 1.0);
  EXPECT_EQ(*list.fields[3].declared_type(), "int");
  EXPECT_FALSE(list.fields[4].block);

  // The limits themselves are accepted.
  std::string many = "!kivol 1\n!fields f0";
  // f0 through f4095 is exactly 4096 fields, and a 255-byte name is the longest allowed.
  for (int i = 1; i < 4096; ++i) many += "; f" + std::to_string(i);
  EXPECT_EQ(parse_ok(many + "\n!fields " + std::string(255, 'n') + "\n").field_lists.size(), 2u);
  std::string lists = "!kivol 1\n";
  for (int i = 0; i < 65536; ++i) lists += "!fields a\n";
  EXPECT_EQ(parse_ok(lists).field_lists.size(), 65536u);
  const KivolError e = parse_error(lists + "!fields b\n");
  EXPECT_EQ(e.line, 65538u);
  EXPECT_EQ(e.message, "more than 65536 field lists in one document");
}

TEST(KivolRecords, InlineParts) {
  struct Case {
    std::string line;
    Value id, name;
    std::vector<Diag> diagnostics;
  };
  const Value null;
  // The list id(int); name; tags[block] has arity 2. A missing part is null with MissingFields, an
  // extra one is dropped with ExtraFields, and a trailing ; counts as an empty extra part.
  const std::vector<Case> cases = {
      {"1; Ann", 1, "Ann", {}},
      {"1",
       1,
       null,
       {{DiagnosticKind::MissingFields, 3,
         "record has 1 inline part(s), field list declares 2; 1 trailing field(s) set to null"}}},
      {"1; Ann; x",
       1,
       "Ann",
       {{DiagnosticKind::ExtraFields, 3,
         "record has 3 inline part(s), field list declares 2; 1 discarded"}}},
      {"1; Ann;",
       1,
       "Ann",
       {{DiagnosticKind::ExtraFields, 3,
         "record has 3 inline part(s), field list declares 2; 1 discarded"}}},
      {";", null, null, {}},
      {";  \t", null, null, {}},
      {"x; Ann",
       null,
       "Ann",
       {{DiagnosticKind::CastFailed, 3, "field `id`: `x` is not a valid int"}}},
      {"'x'; Ann", "x", "Ann", {}},
      {"+7; 'a;b'", 7, "a;b", {}},
      {"-9223372036854775808; \"it's\"", std::numeric_limits<std::int64_t>::min(), "it's", {}},
      {"9223372036854775808; x",
       null,
       "x",
       {{DiagnosticKind::CastFailed, 3, "field `id`: `9223372036854775808` is not a valid int"}}},
      {"1; 'a'b", 1, "'a'b", {}},
      {"1; ", 1, null, {}},
      {"1; ''", 1, "", {}},
      {"1;   12  ", 1, 12, {}},
      {"1; \"12\"", 1, "12", {}},  // a quoted part is never converted
      {"1; true", 1, true, {}},
      {"1; 2.50", 1, 2.5, {}},
      {"1; 'unterminated", 1, "'unterminated", {}},
  };
  for (const auto& c : cases) {
    const KivolDocument d =
        parse_ok("!kivol 1\n!fields id(int); name; tags[block]\n" + c.line + "\n");
    ASSERT_EQ(d.record_count(), 1u) << c.line;
    // Parts are trimmed. A part wholly in matching quotes stays unconverted text, and an
    // unterminated or partly quoted part is kept as written. Other parts without a hint convert,
    // as 12, true and 2.50 show.
    const Value value = d.record(0);
    const Object& record = value.as_object();
    EXPECT_EQ(record.size(), 3u);
    // -2^63 fits the int cast, while 2^63 fails it and leaves null with CastFailed.
    EXPECT_EQ(record.at("id"), c.id) << c.line;
    EXPECT_EQ(record.at("name"), c.name) << c.line;
    EXPECT_EQ(record.at("tags"), null);
    expect_diagnostics(d.diagnostics, c.diagnostics, c.line);
  }
}

TEST(KivolRecords, TypedConversion) {
  struct Case {
    std::string type, part;
    Value value;  // Null with a CastFailed diagnostic when refused
  };
  const Value null;
  // A bool must be exactly true or false. Floats refuse the words inf and nan and also refuse
  // overflow, but 1e-999 underflows to 0.0; "-2." is accepted and "." is not. Under date, 42 still
  // becomes an int.
  const std::vector<Case> cases = {
      {"bool", "true", true},   {"bool", "false", false},
      {"bool", "yes", null},    {"float", "1e3", 1000.0},
      {"float", "+.5", 0.5},    {"float", "-2.", -2.0},
      {"float", "inf", null},   {"float", "nan", null},
      {"float", "1e999", null}, {"float", "1e-999", 0.0},
      {"float", "1e", null},    {"float", ".", null},
      {"string", "007", "007"}, {"int", "007", 7},
      {"int", "3.7", null},     {"date", "2024-01-01", "2024-01-01"},
      {"date", "42", 42},
  };
  for (const auto& c : cases) {
    const KivolDocument d = parse_ok("!kivol 1\n!fields v(" + c.type + ")\n" + c.part + "\n");
    EXPECT_EQ(d.record(0).as_object().at("v"), c.value) << c.type << " " << c.part;
    // A null expectation marks a refused part, which must come with exactly one CastFailed
    // message.
    const bool refused = c.value.is_null();
    ASSERT_EQ(d.diagnostics.size(), refused ? 1u : 0u) << c.type << " " << c.part;
    if (refused) {
      EXPECT_EQ(d.diagnostics[0].message, "field `v`: `" + c.part + "` is not a valid " + c.type);
    }
  }
  // The type constraint steers conversion when there is no hint.
  const KivolDocument d = parse_ok("!kivol 1\n!fields v[type:int]\nx\n");
  EXPECT_EQ(d.diagnostics.at(0).message, "field `v`: `x` is not a valid int");
}

TEST(KivolRecords, BlockMatching) {
  // Indented lines after the record line form its block. Key tags takes the nested list, other
  // matches no field, and name matches an inline field whose inline value Ann is kept.
  const KivolDocument d = parse_ok(
      "!kivol 1\n!fields id(int); name; tags[block]\n1; Ann\n  tags\n    - a\n  other 5\n"
      "  name Bob\n");
  ASSERT_EQ(d.record_count(), 1u);
  EXPECT_EQ(d.record(0), obj({{"id", 1}, {"name", "Ann"}, {"tags", Value(Array{Value("a")})}}));
  expect_diagnostics(
      d.diagnostics,
      {{DiagnosticKind::BlockFieldNotDeclared, 7,
        "block key `name` matches a field that is not declared [block]; inline value kept"},
       {DiagnosticKind::UnknownBlockKey, 6, "block key `other` matches no declared field"}},
      "block");
}

TEST(KivolRecords, ValidatingMode) {
  struct Case {
    std::string fields, line;
    std::vector<std::string> messages;
  };
  // Under validating mode, required fails for the quoted empty text and for empty parts, and min
  // and max compare a text's length. An empty part passes the enum, and the part 1.0 passes the
  // enum entry 1. A quoted '5' fails type int, while the unknown type email imposes nothing.
  const std::vector<Case> cases = {
      {"code[required, min:2, max:4]", "''", {"`code` is required"}},
      {"code[required, min:2, max:4]", "abcde", {"`code` value 5 exceeds max 4"}},
      {"code[required, min:2, max:4]", "a", {"`code` value 1 is below min 2"}},
      {"code[required, min:2, max:4]", "abc", {}},
      {"level[enum:low|high]", "mid", {"`level` must be one of [low|high]"}},
      {"level[enum:low|high]", "", {}},
      {"n[enum:1|2.5]; f[enum:1]", "2.5; 1.0", {}},
      {"n[type:int]", "'5'", {"`n` expected type `int`"}},
      {"n[type:float, min:0.5]", "0", {"`n` value 0 is below min 0.5"}},
      {"n[type:email]", "x", {}},
      {"s[pattern:^a+$]", "aaa", {}},
      {"s[pattern:^a+$]", "ab", {"`s` does not match pattern /^a+$/"}},
      {"s[pattern:(]", "ab", {}},  // a pattern that does not compile imposes nothing
      {"a[required]; b[required]", ";", {"`a` is required", "`b` is required"}},
  };
  for (const auto& c : cases) {
    const KivolDocument d = parse_ok("!kivol 1\n!fields " + c.fields + "\n" + c.line + "\n", true);
    ASSERT_EQ(d.diagnostics.size(), c.messages.size()) << c.fields << " / " << c.line;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(kind_name(d.diagnostics[i].kind), "ConstraintViolation");
      EXPECT_EQ(d.diagnostics[i].message, c.messages[i]);
      EXPECT_EQ(d.diagnostics[i].line, 3u);
    }
    // Without validating mode the same records give no diagnostics.
    EXPECT_TRUE(
        parse_ok("!kivol 1\n!fields " + c.fields + "\n" + c.line + "\n").diagnostics.empty());
  }
  // A block field's violation is reported at the line of its key.
  const KivolDocument d =
      parse_ok("!kivol 1\n!fields id; note[block, required, max:2]\n1\n  note abcd\n", true);
  expect_diagnostics(d.diagnostics,
                     {{DiagnosticKind::ConstraintViolation, 4, "`note` value 4 exceeds max 2"}},
                     "block field");
}

TEST(KivolReader, BlocksOrphansAndTrailingDiagnostics) {
  // An indented line with no open record is an orphan. A comment at column 0 closes the open
  // record, so the indented line after it is an orphan, while an indented comment line is skipped
  // without a diagnostic.
  const KivolDocument d = parse_ok(
      "!kivol 1\n"             // 1
      "!fields a; b[block]\n"  // 2
      "  early\n"              // 3: orphan of record 0
      "1\n"                    // 4
      "  b 2\n"                // 5
      "\n"                     // 6
      "  # note\n"             // 7
      "3\n"                    // 8
      "# comment\n"            // 9
      "  late\n"               // 10: orphan of record 2
      "4\n"                    // 11
      "// end\n"               // 12
      "  tail\n");             // 13: trailing
  ASSERT_EQ(d.record_count(), 3u);
  EXPECT_EQ(d.record(0), obj({{"a", 1}, {"b", 2}}));
  // No b line follows the record 3, so its block field is null.
  EXPECT_EQ(d.record(1), obj({{"a", 3}, {"b", Value()}}));
  EXPECT_EQ(d.record_lines, (std::vector<std::size_t>{4, 8, 11}));
  expect_diagnostics(
      d.diagnostics,
      {{DiagnosticKind::OrphanBlockLine, 3, "indented line `early` has no open record; discarded"},
       {DiagnosticKind::OrphanBlockLine, 10, "indented line `late` has no open record; discarded"},
       {DiagnosticKind::OrphanBlockLine, 13, "indented line `tail` has no open record; discarded"}},
      "orphans");
  // record_index is the index of the next record, so the trailing orphan gets 3, one past the last
  // record.
  EXPECT_EQ(d.diagnostics[0].record_index, 0u);
  EXPECT_EQ(d.diagnostics[1].record_index, 2u);
  EXPECT_EQ(d.diagnostics[2].record_index, 3u);
  expect_stream_agrees(
      "!kivol 1\n!fields a; b[block]\n  early\n1\n  b 2\n\n  # note\n3\n# c\n  late\n4\n"
      "// end\n  tail\n");
}

TEST(KivolReader, OrphanDiagnosticsAreBoundedBetweenRecords) {
  std::string text = "!kivol 1\n!fields a\n";
  // MAX_PENDING_ORPHANS + 5 orphans precede the first record, and only MAX_PENDING_ORPHANS of them
  // are reported.
  for (std::size_t i = 0; i < MAX_PENDING_ORPHANS + 5; ++i) text += "  x\n";
  // The comment closes record 0, so the indented y that follows is one more orphan, reported
  // against record 1.
  text += "1\n# gap\n  y\n2\n";
  const KivolDocument d = parse_ok(text);
  ASSERT_EQ(d.record_count(), 2u);
  ASSERT_EQ(d.diagnostics.size(), MAX_PENDING_ORPHANS + 1);
  EXPECT_EQ(d.diagnostics[MAX_PENDING_ORPHANS - 1].record_index, 0u);
  EXPECT_EQ(d.diagnostics.back().record_index, 1u);  // the bound is per gap, not per document
  expect_stream_agrees(text);
}

TEST(KivolReader, FieldListsSwitchAndBlockComments) {
  const KivolDocument d =
      parse_ok("!kivol 1\n!fields a\n1\n###\n2\n!fields zzz\n###\n3\n!fields b; c\n4; 5\n/\n");
  ASSERT_EQ(d.record_count(), 4u);
  EXPECT_EQ(d.record(1), obj({{"a", 3}}));
  EXPECT_EQ(d.record(2), obj({{"b", 4}, {"c", 5}}));
  EXPECT_EQ(d.record(3), obj({{"b", "/"}, {"c", Value()}}));
  EXPECT_EQ(d.record_field_lists, (std::vector<std::size_t>{0, 0, 1, 1}));
  // to_json writes the records as one JSON array, and to_ndjson writes one object per line.
  EXPECT_EQ(to_json(d), R"([{"a":1},{"a":3},{"b":4,"c":5},{"b":"/","c":null}])");
  EXPECT_EQ(to_ndjson(d), "{\"a\":1}\n{\"a\":3}\n{\"b\":4,\"c\":5}\n{\"b\":\"/\",\"c\":null}\n");
}

TEST(KivolReader, OversizedRecordIsTruncated) {
  const std::string record_line(100, 'x');
  // The single block line of 20 MiB makes the record larger than the 16 MiB limit.
  const std::string block = "  b " + std::string(20 * 1024 * 1024, 'y');
  const std::string text = "!kivol 1\n!fields a; b[block]\n" + record_line + "\n" + block + "\n";
  const KivolDocument d = parse_ok(text);
  ASSERT_EQ(d.record_count(), 1u);
  // The reported size counts the record line and the block line, but not their line ends.
  const std::size_t size = 100 + block.size();
  expect_diagnostics(
      d.diagnostics,
      {{DiagnosticKind::RecordTruncated, 3,
        "record is " + std::to_string(size) + " bytes, truncated to the 16777216 byte limit"}},
      "truncated");
  const StreamOutcome streamed = stream_text("big.kivol", text);
  ASSERT_EQ(streamed.records.size(), 1u);
  EXPECT_EQ(streamed.records[0].diagnostics.at(0).message, d.diagnostics[0].message);
  EXPECT_EQ(streamed.records[0].value, d.record(0));
}

TEST(KivolFileStream, AgreesWithTheTextReader) {
  // Covers a byte order mark with CRLF and a multi-line block, an unknown directive after records,
  // validating mode with trailing blank lines, a record without a field list, and a comment-only
  // document.
  const std::vector<std::string> texts = {
      "!kivol 1\n!fields id(int); name; tags[block]\n1; Ann\n  tags\n    - a\n  other 5\n",
      "\xEF\xBB\xBF!kivol 1\r\n!fields a; b[block]\r\n1\r\n  b |\r\n    x\r\n\r\n    y\r\n2",
      "!kivol 1\n!fields a\n1\n!fieldsx\n",
      "!kivol 1\n!fields a[required]\n''\n  x 1\n\n\n",
      "!kivol 1\n1\n",
      "# only a comment\n",
  };
  for (const auto& text : texts) expect_stream_agrees(text);
  // Validating mode is compared too, on the text whose required field gets an empty quoted part.
  expect_stream_agrees(texts[3], true);
}

TEST(KivolFileStream, CrlfReadsLikeLf) {
  const std::string lf = "!kivol 1\n!fields a; b[block]\n1\n  b |\n    x\n\n    y\n2\n";
  std::string crlf;
  // Every line end becomes CRLF, including those inside the | block and its blank line.
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const StreamOutcome a = stream_text("lf.kivol", lf), b = stream_text("crlf.kivol", crlf);
  ASSERT_EQ(a.records.size(), 2u);
  ASSERT_EQ(b.records.size(), 2u);
  EXPECT_EQ(a.records[0].value, b.records[0].value);
  EXPECT_EQ(a.records[1].value, b.records[1].value);
}

TEST(KivolFileStream, IoErrors) {
  // The OS error text and code are passed through after the io: prefix.
  EXPECT_EQ(stream_path(testing::TempDir() + "none/missing.kivol").error,
            "io: No such file or directory (os error 2)");
  const StreamOutcome bad = stream_text("bad.kivol",
                                        "!kivol 1\n!fields a\nab\xFF"
                                        "c\n");
  // Invalid UTF-8 is an I/O error that names the line and the byte index within that line, 2 here
  // after "ab".
  EXPECT_EQ(bad.error,
            "io: line 3 is not valid UTF-8 (\xC2\xA7"
            "3.1): invalid utf-8 sequence of 1 bytes from index 2");
  const StreamOutcome cut = stream_text("cut.kivol", "!kivol 1\n!fields a\nab\xE2\x82");
  // A sequence cut short by the end of the file is reported as incomplete rather than invalid.
  EXPECT_EQ(cut.error,
            "io: line 3 is not valid UTF-8 (\xC2\xA7"
            "3.1): incomplete utf-8 byte sequence from index 2");
  // An empty file fails as a format error, not as an I/O error.
  EXPECT_EQ(stream_text("empty.kivol", "").error,
            "KIVOL MissingPrologue at line 1: document has no `!kivol <version>` prologue");
}

TEST(KivolWriter, Lines) {
  struct Case {
    std::string name;
    std::vector<FieldDecl> fields;
    std::vector<Value> records;
    std::string expected;
  };
  // Declarations with a name only: no type hint, not a block, no constraints.
  const auto plain = [](std::vector<std::string> names) {
    std::vector<FieldDecl> fields;
    for (auto& n : names) fields.push_back(FieldDecl{n, {}, false, {}});
    return fields;
  };
  // A typed, required field, used both inline and after promotion to a block.
  FieldDecl typed{"id", "int", false, {}};
  typed.constraints.type = "int";
  typed.constraints.required = true;
  typed.constraints.min = 1.0;
  // Absent and null fields are written as empty parts. Texts that would read back as another
  // value, start with #, hold ; or are empty get double quotes, and a text holding a double quote
  // gets single quotes. Under a declared type, "12" stays bare for string while "x" is quoted for
  // int. Floats always carry a fraction.
  const std::vector<Case> cases = {
      {"separators",
       plain({"a", "b"}),
       {obj({{"a", 1}, {"b", "x"}}), obj({{"a", 2.5}, {"b", Value()}})},
       "!kivol 1\n!fields a; b\n1; x\n2.5; \n"},
      {"all null",
       plain({"a", "b"}),
       {obj({}), obj({{"a", Value()}})},
       "!kivol 1\n!fields a; b\n;\n;\n"},
      {"quoting",
       plain({"a"}),
       {obj({{"a", "12"}}), obj({{"a", "true"}}), obj({{"a", "a;b"}}), obj({{"a", "say \"hi\" "}}),
        obj({{"a", "#x"}}), obj({{"a", ""}}), obj({{"a", "\xC2\xA0x"}})},
       "!kivol 1\n!fields a\n\"12\"\n\"true\"\n\"a;b\"\n'say \"hi\" "
       "'\n\"#x\"\n\"\"\n\"\xC2\xA0x\"\n"},
      {"floats",
       plain({"a"}),
       {obj({{"a", 1.0}}), obj({{"a", 1e20}})},
       "!kivol 1\n!fields a\n1.0\n100000000000000000000.0\n"},
      {"quoted by the declared type",
       {FieldDecl{"n", "int", false, {}}, FieldDecl{"s", "string", false, {}}},
       {obj({{"n", "x"}, {"s", "12"}}), obj({{"n", 7}, {"s", "'q'"}})},
       "!kivol 1\n!fields n(int); s(string)\n\"x\"; 12\n7; \"'q'\"\n"},
      {"a value its type cannot read promotes",
       {FieldDecl{"id", {}, false, {}}, FieldDecl{"f", "float", false, {}}},
       {obj({{"id", 1}, {"f", 2}})},
       "!kivol 1\n!fields id; f[block]\n1\n  f 2\n"},
      {"an item does not end with a bare key before the next item",
       plain({"id", "l"}),
       {obj({{"id", 1},
             {"l", Value(Array{obj({{"a", 1}, {"b", 2}, {"z", obj({})}}), obj({{"a", 2}})})}})},
       "!kivol 1\n!fields id; l[block]\n1\n  l\n    - a 1\n      z\n      b 2\n    - a\n"
       "      a 2\n"},
      {"single-key list items",
       plain({"id", "l"}),
       {obj({{"id", 1}, {"l", Value(Array{obj({{"a", 1}}), obj({{"b", obj({{"c", 2}})}})})}})},
       "!kivol 1\n!fields id; l[block]\n1\n  l\n    - a\n      a 1\n    - b\n      b\n"
       "        c 2\n"},
      {"multiline promotes",
       plain({"id", "name"}),
       {obj({{"id", 1}, {"name", "a\nb"}})},
       "!kivol 1\n!fields id; name[block]\n1\n  name |+\n    a\n    b\n"},
      {"object promotes",
       plain({"id", "o"}),
       {obj({{"id", 1}, {"o", obj({{"z", 1}, {"a", "x"}})}}), obj({{"id", 2}})},
       "!kivol 1\n!fields id; o[block]\n1\n  o\n    a x\n    z 1\n2\n"},
      {"both quotes promote",
       plain({"id", "s"}),
       {obj({{"id", 1}, {"s", "\"a\" 'b'"}})},
       "!kivol 1\n!fields id; s[block]\n1\n  s \"a\" 'b'\n"},
      {"empty array",
       plain({"id", "t"}),
       {obj({{"id", 1}, {"t", Value(Array{})}})},
       "!kivol 1\n!fields id; t[block]\n1\n  t:join\n"},
      {"typed field promoted",
       {typed, FieldDecl{"x", {}, false, {}}},
       {obj({{"id", Value(Array{1})}, {"x", 1}})},
       "!kivol 1\n!fields id[required, min:1, block]; x\n1\n  id\n    - 1\n"},
      {"typed field inline",
       {typed},
       {obj({{"id", 5}})},
       "!kivol 1\n!fields id(int)[type:int, required, min:1]\n5\n"},
      {"no records", plain({"a"}), {}, "!kivol 1\n!fields a\n"},
      {"no fields, no records", {}, {}, "!kivol 1\n"},
  };
  // Some values cannot stand inline: multi-line text, an object, a mix of both quotes, an empty
  // array, or a value its declared type cannot read. Any of these promotes its field to [block].
  // The field then leaves the inline parts and drops its type hint and type constraint.
  for (const auto& c : cases) {
    auto result = write_lines(c.fields, c.records);
    ASSERT_TRUE(std::holds_alternative<std::string>(result))
        << c.name << ": " << std::get<KivolError>(result).display();
    EXPECT_EQ(std::get<std::string>(result), c.expected) << c.name;
  }
}

TEST(KivolWriter, Unwritable) {
  struct Case {
    std::vector<std::string> names;
    std::vector<Value> records;
    std::string message_start;
  };
  // When a record's value forces the only field into a block, no inline field is left, and the
  // write is refused.
  const std::string arity0 =
      "every field would have to be promoted to a block, which leaves the field list at arity 0";
  const auto with_id = [](Value v) { return std::vector<Value>{obj({{"id", 1}, {"v", v}})}; };
  const std::string v0 = "record 0, field `v`: ";
  // Field names with spaces, ;, parentheses, line breaks, more than 255 bytes, or repeats are
  // refused even with no records. Value errors name the record and the field, then the reason.
  const std::vector<Case> cases = {
      {{"a"}, {obj({{"a", Value(Array{})}}), obj({{"a", "a;b"}})}, arity0},
      {{"a"}, {obj({{"a", 1}}), obj({{"a", Value(Array{1})}})}, arity0},  // names record 1
      {{}, {obj({})}, "no field is declared"},
      {{""}, {}, "an empty field name"},
      {{"a b"}, {}, "field name `a b` cannot be written"},
      {{"a;b"}, {}, "field name `a;b` cannot be written"},
      {{"a(x)"}, {}, "field name `a(x)` cannot be written"},
      {{"a\nb"}, {}, "field name `a\nb` cannot be written"},
      {{std::string(256, 'n')}, {}, "field name `nnnn"},
      {{"a", "a"}, {}, "field name `a` is declared twice"},
      {{"id", "v"}, with_id(std::nan("")), v0 + "a number that is not finite"},
      {{"id", "v"},
       with_id(Value(Array{std::numeric_limits<double>::infinity()})),
       v0 + "it holds a number that is not finite"},
      {{"id", "#v"}, {obj({{"id", 1}, {"#v", Value(Array{})}})}, "record 0, field `#v`: the field"},
      {{"id", "v"},
       with_id(obj({{"k", Value(Array{obj({{"x\n!fields z", 1}})})}})),
       v0 + "its key `x\n!fields z` cannot be written"},
      {{"id", "v"}, with_id(obj({{"__proto__", 1}})), v0 + "its key `__proto__`"},
      {{"id", "v"}, with_id("a\n\nb"), v0 + "its text has a blank line"},
      {{"id", "v"}, with_id("a\n"), v0 + "its text ends with a line break"},
      {{"id", "v"}, with_id("  a\nb"), v0 + "its text starts with white space"},
      {{"id", "v"}, with_id("a \nb"), v0 + "a line of its text ends with white space"},
      {{"id", "v"}, with_id("a\n###\nb"), v0 + "a line of its text starts with `#`"},
      {{"id", "v"}, with_id("a\n// b"), v0 + "a line of its text starts with `//`"},
      {{"id", "v"},
       with_id(Value(Array{Value(Array{1, 2})})),
       v0 + "it holds a list inside a list"},
      {{"id", "v"}, with_id(Value(Array{obj({})})), v0 + "it holds an empty object inside"},
      {{"id", "v"}, with_id(Value(Array{Value("x # y")})), v0 + "it holds a list item text"},
      {{"id", "v"}, with_id(Value(Array{Value("x\n!fields z\ny")})), v0 + "it holds a list item"},
      {{"id", "v"},
       with_id(Value(Array{obj({{"a", 1}, {"l", Value(Array{1})}}), obj({{"a", 2}})})),
       v0 + "it holds a list inside a list item that is not the last"},
      {{"id", "v"},
       with_id(Value(Array{obj({{"e", obj({})}}), obj({{"a", 2}})})),
       v0 + "its block text would not read back as the same value"},
  };
  for (const auto& c : cases) {
    std::vector<FieldDecl> fields;
    for (const auto& n : c.names) fields.push_back(FieldDecl{n, {}, false, {}});
    auto result = write_lines(fields, c.records);
    ASSERT_TRUE(std::holds_alternative<KivolError>(result)) << c.message_start;
    const KivolError& e = std::get<KivolError>(result);
    EXPECT_EQ(kind_name(e.kind), "Unwritable");
    EXPECT_EQ(e.line, 0u);
    EXPECT_EQ(e.message.rfind(c.message_start, 0), 0u) << e.message;
  }
  // Nesting past the writer's depth is refused, not cut.
  Value deep(1);
  for (int i = 0; i < MAX_KIVOL_WRITE_DEPTH + 1; ++i) deep = obj({{"k", deep}});
  auto result =
      write_lines({FieldDecl{"id", {}, false, {}}, FieldDecl{"v", {}, false, {}}}, with_id(deep));
  ASSERT_TRUE(std::holds_alternative<KivolError>(result));
  EXPECT_EQ(std::get<KivolError>(result).message, v0 + "it is nested deeper than 64 levels");
}

TEST(KivolWriter, RoundTrips) {
  // The records mix ints, floats, bools, null, texts that look like numbers, bools or comments,
  // multi-line text, lists and nested objects, and they leave some fields absent.
  const std::vector<Value> records = {
      obj({{"id", 1}, {"name", "Ann"}, {"score", 2.5}, {"ok", true}}),
      obj({{"id", -2}, {"name", "12"}, {"score", -0.001}, {"ok", false}, {"note", "x\ny"}}),
      obj({{"id", Value()}, {"name", "'q'"}, {"tags", Value(Array{Value("a"), Value(3)})}}),
      obj({{"name", "a;b"}, {"meta", obj({{"k", "v w"}, {"n", obj({{"deep", Value()}})}})}}),
      obj({{"name", "!bang"},
           {"note", "one line"},
           {"list", Value(Array{obj({{"x", 1}, {"y", "t"}})})}}),
      obj({{"name", "// not a comment"}, {"ok", "false"}, {"score", 1e-7}}),
  };
  std::vector<FieldDecl> fields;
  for (const char* n : {"id", "name", "score", "ok", "note", "tags", "meta", "list"}) {
    fields.push_back(FieldDecl{n, {}, false, {}});
  }
  auto written = write_lines(fields, records);
  ASSERT_TRUE(std::holds_alternative<std::string>(written));
  const std::string& text = std::get<std::string>(written);
  const KivolDocument d = parse_ok(text);
  EXPECT_TRUE(d.diagnostics.empty()) << text;
  ASSERT_EQ(d.record_count(), records.size()) << text;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Every declared field is present on reading; absent ones come back null.
    Value expected = records[i];
    // try_emplace adds null only for fields a record lacks and leaves present values alone.
    for (const auto& f : fields) expected.as_object().try_emplace(f.name, Value());
    EXPECT_EQ(d.record(i), expected) << "record " << i << "\n" << text;
  }
  // A parsed document writes back to the same text.
  auto again = write_document(d);
  ASSERT_TRUE(std::holds_alternative<std::string>(again));
  // write_document reproduces, byte for byte, the text that write_lines produced.
  EXPECT_EQ(std::get<std::string>(again), text);
}

TEST(KivolWriter, DocumentRunsPerFieldList) {
  // The list unused has no records and is left out; the repeated list a is written again because
  // the run of lists changes.
  const KivolDocument d =
      parse_ok("!kivol 1\n!fields a\n1\n!fields unused\n!fields b(int)\n2\n3\n!fields a\n4\n");
  auto text = write_document(d);
  ASSERT_TRUE(std::holds_alternative<std::string>(text));
  EXPECT_EQ(std::get<std::string>(text),
            "!kivol 1\n!fields a\n1\n!fields b(int)\n2\n3\n!fields a\n4\n");
  // With no records at all, only the first list is kept.
  const KivolDocument empty = parse_ok("!kivol 1\n!fields x; y\n!fields z\n");
  EXPECT_EQ(std::get<std::string>(write_document(empty)), "!kivol 1\n!fields x; y\n");
}

TEST(KivolReader, PrologueSearchIsBounded) {
  // The prologue line ends past the bound: both readers refuse at that line.
  const std::string far = "# " + std::string(MAX_KIVOL_PROLOGUE_BYTES, 'x') + "\n!kivol 1\n";
  const std::string message =
      "KIVOL MissingPrologue at line 1: no `!kivol <version>` prologue "
      "in the first 16777216 bytes";
  EXPECT_EQ(parse_error(far).display(), message);
  expect_stream_agrees(far);
  // An endless input without line ends is given up at the bound too.
  EXPECT_EQ(stream_path("/dev/zero").error, message);
}

TEST(KivolReader, FieldListsAreBoundedInMemory) {
  std::string wide = "!fields f0";
  for (int i = 1; i < static_cast<int>(MAX_KIVOL_FIELDS); ++i) wide += "; f" + std::to_string(i);
  std::string text = "!kivol 1\n";
  for (int i = 0; i < 200; ++i) text += wide + "\n";
  const KivolError e = parse_error(text);
  EXPECT_EQ(kind_name(e.kind), "LimitExceeded");
  EXPECT_EQ(e.message, "field lists take more than 134217728 bytes in one read");
  EXPECT_GT(e.line, 10u);
  EXPECT_LT(e.line, 200u);
}

namespace {

// Counts poll calls and asks for a stop once the count reaches stop_at.
struct PollCounter {
  int calls = 0;
  int stop_at = 0;
};

// The interrupt callback: returning true asks the running read or write to stop.
bool count_polls(void* context) {
  auto* counter = static_cast<PollCounter*>(context);
  return ++counter->calls >= counter->stop_at;
}

}  // namespace

TEST(KivolInterrupt, PollStopsReadsAndWrites) {
  std::string text = "!kivol 1\n!fields a\n";
  for (int i = 0; i < 100000; ++i) text += "1\n";
  // Stops at the third poll, long before 100000 records are done.
  PollCounter counter{0, 3};
  const InterruptCheck interrupt{count_polls, &counter};
  const auto expect_interrupted = [&](const auto& result, const char* what) {
    const KivolError* e = std::get_if<KivolError>(&result);
    ASSERT_NE(e, nullptr) << what;
    EXPECT_EQ(kind_name(e->kind), "Interrupted") << what;
    EXPECT_EQ(counter.calls, 3) << what;  // stopped at the poll that asked, not later
  };
  expect_interrupted(parse_lines_with(text, false, interrupt), "text");

  // The counter is reset before each run because expect_interrupted checks the count and captures
  // the counter by reference.
  counter = PollCounter{0, 3};
  StreamStep streamed = std::monostate{};
  auto opened = KivolStreamReader::open(temp_file("interrupt.kivol", text), false, interrupt);
  auto& reader = *std::get<std::unique_ptr<KivolStreamReader>>(opened);
  RecordSlots record;
  // This overload of next_record fills the given RecordSlots; the loop runs until a step other
  // than RecordReady arrives, which must be the interruption.
  while (std::holds_alternative<RecordReady>(streamed = reader.next_record(record))) {
  }
  expect_interrupted(streamed, "file");

  counter = PollCounter{0, 3};
  const std::vector<Value> records(100000, obj({{"a", 1}}));
  expect_interrupted(write_lines({FieldDecl{"a", {}, false, {}}}, records, interrupt), "write");
}

TEST(KivolArrowBufferPool, KeepsAtMostItsBudgetAndGivesFittingBlocks) {
  constexpr std::size_t kMiB = 1u << 20;
  // The pool takes ownership of a block given with its size; later takes return blocks from it and
  // set capacity to the block's real size.
  const auto give = [](std::size_t size) { give_pooled_block(std::malloc(size), size); };
  std::size_t capacity = 0;
  give(kMiB);
  // A request just under a quarter of the 1 MiB block is refused while half is accepted, so a
  // block is handed out only when it is not far larger than the request.
  EXPECT_EQ(take_pooled_block(kMiB / 4 - 1, &capacity), nullptr);  // far too large for it
  void* block = take_pooled_block(kMiB / 2, &capacity);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(capacity, kMiB);
  EXPECT_EQ(take_pooled_block(kMiB / 2, &capacity), nullptr);  // taken once
  give_pooled_block(block, capacity);
  // Past the budget, blocks given back are freed.
  const std::size_t quarter = ARROW_BUFFER_POOL_BYTES / 4;
  for (int i = 0; i < 4; ++i) give(quarter);
  std::vector<void*> taken;
  while (void* b = take_pooled_block(quarter, &capacity)) taken.push_back(b);
  EXPECT_EQ(taken.size(), 3u);  // the megabyte block held the rest of the budget
  for (void* b : taken) std::free(b);
  // Frees the 1 MiB block still in the pool, leaving the pool empty for later tests.
  std::free(take_pooled_block(kMiB, &capacity));
}
