#include "kivo/kivol/record_slots.hpp"

namespace kivo {

Value RecordSlots::take_value(const FieldList& list) {
  // The blank object holds the declared fields in declaration order, so slot i is entry i and
  // filling it costs no hashing.
  Object values = list.blank;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    FieldSlot& slot = fields[i];
    Value& target = values.nth(i).value();
    if (slot.block) {
      target = std::move(*slot.block);
      slot.block.reset();
    } else {
      target = slot.inline_value.to_value();
    }
  }
  return Value(std::move(values));
}

void RecordSlots::take_cells(std::vector<KivolCell>& cells) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    FieldSlot& slot = fields[i];
    const auto field = static_cast<std::uint32_t>(i);  // i < MAX_KIVOL_FIELDS
    if (slot.block) {
      if (!slot.block->is_null()) cells.push_back(KivolCell{field, std::move(*slot.block)});
      slot.block.reset();
    } else if (slot.inline_value.tag != Tag::Null) {
      cells.push_back(KivolCell{field, slot.inline_value.to_value()});
    }
  }
}

KivolRecord RecordSlots::take_record(const FieldList& list) {
  KivolRecord record;
  record.value = take_value(list);
  record.diagnostics = std::move(diagnostics);
  diagnostics.clear();
  record.index = index;
  record.line = line;
  record.field_list = field_list;
  return record;
}

}  // namespace kivo
