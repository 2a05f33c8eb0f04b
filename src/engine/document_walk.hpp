// What the walk of one document reads besides the object it stands at: the run, the document's
// frame, its live root, its metadata, its include table and its secret keys.
#pragma once

#include "engine/run_state.hpp"
#include "engine/secrets.hpp"
#include "kivo/document.hpp"
#include "kivo/value.hpp"

namespace kivo {

// Root values of included documents, by include alias or by the top-level key that loads them.
using IncludeTable = Map<Value>;

struct DocumentWalk {
  RunState& run;
  const DocumentFrame& frame;
  // The document's root: the tree being resolved, read through a second handle, so lookups see
  // it as it stands at that moment.
  const Value& root;
  const Metadata& metadata;
  const IncludeTable& includes;
  const SecretKeys& secrets;
};

}  // namespace kivo
