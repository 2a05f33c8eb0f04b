// Tool documents reshaped into a call {tool, params} or a schema {tools: [{name, params}]}.
#include "kivo/parser.hpp"

namespace kivo {

Value reshape_tool_output(const Value& value, bool schema) {
  const Object* root = value.if_object();
  if (root == nullptr) return value;
  Object out;
  if (schema) {
    Array tools;
    tools.reserve(root->size());
    for (const auto* entry : sorted_entries(*root)) {
      Object tool;
      tool.insert({"name", Value(entry->first)});
      tool.insert({"params", entry->second});
      tools.emplace_back(std::move(tool));
    }
    out.insert({"tools", Value(std::move(tools))});
    return Value(std::move(out));
  }
  // A call names one tool: the byte-wise smallest key; the other keys are ignored.
  const std::pair<std::string, Value>* first = nullptr;
  for (const auto& entry : *root) {
    if (first == nullptr || entry.first < first->first) first = &entry;
  }
  if (first == nullptr) {
    out.insert({"tool", Value(nullptr)});
    out.insert({"params", Value(Object{})});
  } else {
    out.insert({"tool", Value(first->first)});
    out.insert({"params", first->second.is_object() ? first->second : Value(Object{})});
  }
  return Value(std::move(out));
}

}  // namespace kivo
