// `!fields` lines: splitting the declarations and checking each one. The first faulty
// declaration ends the read; there is no recovery inside a field list.
#include <string>
#include <unordered_set>

#include "kivo/kivol/reader_core.hpp"
#include "kivo/parser.hpp"

namespace kivo {

namespace {

// Every failure built here has kind MalformedFieldList and the line number of the `!fields` line.
KivolError malformed(std::size_t line, std::string message) {
  return KivolError{KivolErrorKind::MalformedFieldList, line, std::move(message)};
}

// Only these exact texts count; any other spelling passes as a deterministic type.
bool is_random_type(std::string_view type) {
  return type == "random" || type == "random:int" || type == "random:bool" ||
         type == "random:float";
}

// Splits the bracket text at every comma, nested brackets included, trims each item and looks for
// one that is exactly `block`. For `int, block` the second item matches. At the last item `comma`
// is npos, so `substr` takes the rest.
bool lists_block(std::string_view bracket) {
  for (std::size_t pos = 0;;) {
    const std::size_t comma = bracket.find(',', pos);
    if (trim(bracket.substr(pos, comma - pos)) == "block") return true;
    if (comma == std::string_view::npos) return false;
    pos = comma + 1;
  }
}

// Memory a declaration takes once its list is kept: the declaration and its texts, and its
// entry (a copy of the name and a null value) in the list's blank record with its index slot.
std::size_t declaration_cost(const FieldDecl& decl) {
  // Only string lengths are counted, not capacities or allocator overhead.
  std::size_t cost = sizeof(FieldDecl) + sizeof(std::pair<std::string, Value>) +
                     2 * sizeof(std::size_t) + 2 * decl.name.size();
  const Constraints& c = decl.constraints;
  for (const auto* text : {&decl.type_hint, &c.type, &c.pattern}) {
    if (*text) cost += (*text)->size();
  }
  if (c.enum_values) {
    for (const std::string& value : *c.enum_values) cost += sizeof(std::string) + value.size();
  }
  return cost;
}

}  // namespace

std::optional<KivolError> parse_declaration(std::string_view piece, std::size_t line,
                                            FieldDecl& decl) {
  // With none of these characters present, `find_first_of` returns npos and `substr` takes the
  // whole piece as the name.
  const std::size_t name_end = piece.find_first_of(" \t(:[");
  // The piece arrives trimmed and non-empty, so this catches a piece that starts with `(`, `:` or
  // `[`.
  if (name_end == 0) {
    return malformed(line, "field declaration `" + elide(piece) + "` has no name");
  }
  const std::string_view name = piece.substr(0, name_end);
  if (name.size() > MAX_KIVOL_FIELD_NAME_BYTES) {
    return KivolError{KivolErrorKind::LimitExceeded, line,
                      "field name is " + std::to_string(name.size()) + " bytes, limit is " +
                          std::to_string(MAX_KIVOL_FIELD_NAME_BYTES)};
  }
  // The writer could not write the name back: the line would break there.
  if (name.find('\r') != std::string_view::npos) {
    return malformed(line, "field name `" + elide(name) + "` contains a carriage return");
  }
  decl.name.assign(name);
  std::size_t pos = name.size();
  // The hint must follow the name directly. For `age (int)` the name ends at the space, and
  // `(int)` later fails as trailing text.
  if (pos < piece.size() && piece[pos] == '(') {
    // The first `)` closes the hint, so hints cannot nest parentheses. For `n(int)` the hint is
    // `int`.
    const std::size_t close = piece.find(')', pos + 1);
    if (close == std::string_view::npos) {
      return malformed(line, "unterminated `(` in field declaration `" + elide(piece) + "`");
    }
    decl.type_hint.emplace(trim(piece.substr(pos + 1, close - pos - 1)));
    pos = close + 1;
  }
  if (pos < piece.size() && piece[pos] == '[') {
    // Depth counts nested brackets, so `[enum:[a,b]]` closes at its last `]`.
    std::size_t depth = 0, close = pos;
    for (; close < piece.size(); ++close) {
      if (piece[close] == '[') ++depth;
      if (piece[close] == ']' && --depth == 0) break;
    }
    if (close == piece.size()) {
      return malformed(line, "unterminated `[` in field declaration `" + elide(piece) + "`");
    }
    const std::string_view bracket = piece.substr(pos + 1, close - pos - 1);
    decl.constraints = parse_constraints(bracket);
    decl.block = lists_block(bracket);
    pos = close + 1;
  }
  const std::string_view rest = trim(piece.substr(pos));
  if (!rest.empty()) {
    if (rest.starts_with(':')) {
      return KivolError{KivolErrorKind::MarkerChain, line,
                        "marker chain `" + elide(rest) + "` is not allowed in a field declaration"};
    }
    return malformed(line,
                     "trailing `" + elide(rest) + "` in field declaration `" + elide(piece) + "`");
  }
  // The hint is checked before the constraint type, so a random hint is the one reported.
  for (const auto* type : {decl.type_hint ? &*decl.type_hint : nullptr,
                           decl.constraints.type ? &*decl.constraints.type : nullptr}) {
    if (type && is_random_type(*type)) {
      return KivolError{KivolErrorKind::NonDeterministicHint, line,
                        "non-deterministic type hint `" + *type + "` on field `" + decl.name + "`"};
    }
  }
  if (decl.block && decl.declared_type()) {
    return KivolError{KivolErrorKind::BlockWithType, line,
                      "field `" + decl.name + "` combines `block` with a type"};
  }
  return std::nullopt;
}

std::optional<KivolError> parse_field_list(ReaderCore& core, std::string_view trimmed,
                                           std::size_t number) {
  // Skips the seven characters of `!fields`, so the caller must pass a line that begins with them.
  const std::string_view rest = trim(trimmed.substr(7));
  if (rest.empty()) return malformed(number, "`!fields` declares no fields");
  FieldList list;
  list.line = number;
  // Views into `rest`, which outlives the loop; catches repeats without a quadratic scan.
  std::unordered_set<std::string_view, KeyHash, KeyEqual> names;
  for (std::size_t pos = 0;;) {
    // Splitting at each `;` makes a trailing `;` or `a;;b` give an empty piece, which is refused.
    const std::size_t semi = rest.find(';', pos);
    const std::string_view piece = trim(rest.substr(pos, semi - pos));
    if (piece.empty()) return malformed(number, "empty field declaration");
    if (list.fields.size() == MAX_KIVOL_FIELDS) {
      return KivolError{
          KivolErrorKind::LimitExceeded, number,
          "more than " + std::to_string(MAX_KIVOL_FIELDS) + " fields in one field list"};
    }
    FieldDecl decl;
    if (auto failure = parse_declaration(piece, number, decl)) return failure;
    // The key is the name's bytes inside `piece`, not `decl.name`, whose storage moves into the
    // list below.
    if (!names.insert(piece.substr(0, decl.name.size())).second) {
      return KivolError{KivolErrorKind::DuplicateField, number,
                        "duplicate field name `" + decl.name + "`"};
    }
    // Block fields add nothing to arity. For `a; b[block]; c` the arity is 2 and the inline
    // indexes are 0 and 2.
    if (!decl.block) {
      ++list.arity;
      list.inline_fields.push_back(
          InlineField{static_cast<std::uint32_t>(list.fields.size()), decl.inline_type()});
    }
    list.fields.push_back(std::move(decl));
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  if (list.arity == 0) {
    return KivolError{KivolErrorKind::ZeroArity, number,
                      "field list has arity 0 \xE2\x80\x94 every field is declared [block]; at "
                      "least one inline field is required"};
  }
  std::size_t cost = sizeof(FieldList) + list.inline_fields.size() * sizeof(InlineField);
  for (const FieldDecl& decl : list.fields) cost += declaration_cost(decl);
  // Subtracting from the limit avoids overflow; `field_list_bytes` never exceeds the limit,
  // because it grows only after this check.
  if (cost > MAX_KIVOL_FIELD_LIST_BYTES - core.field_list_bytes) {
    return KivolError{KivolErrorKind::LimitExceeded, number,
                      "field lists take more than " + std::to_string(MAX_KIVOL_FIELD_LIST_BYTES) +
                          " bytes in one read"};
  }
  core.field_list_bytes += cost;
  if (core.field_lists.size() == MAX_KIVOL_FIELD_LISTS) {
    return KivolError{
        KivolErrorKind::LimitExceeded, number,
        "more than " + std::to_string(MAX_KIVOL_FIELD_LISTS) + " field lists in one document"};
  }
  list.blank.reserve(list.fields.size());
  // The blank record holds one null value per field, keyed by name.
  for (const FieldDecl& decl : list.fields) list.blank.emplace(decl.name, Value());
  // The new list becomes current, with the index it is about to take.
  core.current_field_list = core.field_lists.size();
  core.field_lists.push_back(std::move(list));
  return std::nullopt;
}

}  // namespace kivo
