// Validating mode: the declared constraints of every field, tested against one record.
#include "kivo/detail/constraint_check.hpp"
#include "kivo/kivol/pattern_cache.hpp"
#include "kivol/record_builder.hpp"
#include "number_text.hpp"

namespace kivo {

namespace {

const ConstraintStyle kKivolStyle{.prefix = {},
                                  .quote = '`',
                                  .null_ends_checks = true,
                                  .nan_breaks_bounds = true,
                                  .number_text = fixed_notation};

}  // namespace

// Appends at most one diagnostic per field, for the first constraint it breaks. `values` must hold
// a slot for every field of `list`, in declaration order, since slot i is read as field i.
void check_constraints(const FieldList& list, std::size_t list_index,
                       const std::vector<FieldSlot>& values, std::size_t record_index,
                       std::size_t record_line, BlockKeyLines& key_lines, PatternCache& patterns,
                       std::vector<Diagnostic>& out) {
  // Compiled patterns are looked up by list index, then by field position `i` in the check below.
  CompiledPatterns& compiled = patterns.of_list(list_index);
  for (std::size_t i = 0; i < list.fields.size(); ++i) {
    const FieldDecl& decl = list.fields[i];
    // A block field's tree is checked through its tag alone, as `FieldSlot::view` gives it.
    const ScalarView value = values[i].view();
    if (auto message =
            first_violation(decl.constraints, decl.name, &value, kKivolStyle, compiled, i)) {
      // A block field's violation is reported at its key's line within the block text, looked up
      // by field name.
      const std::size_t line = decl.block ? key_lines.line_of(decl.name, record_line) : record_line;
      out.push_back(
          Diagnostic{DiagnosticKind::ConstraintViolation, std::move(*message), record_index, line});
    }
  }
}

}  // namespace kivo
