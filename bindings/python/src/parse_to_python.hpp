// KIVO text straight to Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

#include "conversion.hpp"

namespace kivo::py {

// The root dict of `text` parsed with directives and without resolution: what `value_to_py` of
// `parse_with(text, true).root` gives, built in one pass. New reference, or nullptr with the
// Python error set (ValueError for a refused text); reports the limits reached.
PyObject* parse_to_dict(std::string_view text);
// The root dict of an active document that `may_need_resolution` passed, built in one pass: what
// resolving it gives. Sets `*needs_resolution` and returns nullptr without an error or a limit
// report when the parse shows that it needs the resolver after all.
PyObject* parse_unresolved_to_dict(std::string_view text, bool* needs_resolution);
// Its canonical JSON as a str, written without a value tree; errors and limits as above.
PyObject* parse_to_json_str(std::string_view text);

// The root dict of a fragment parsed without directives (a KIVOL record's block text): what
// `value_to_py` of `parse_with(text, false).root` gives. Key strings come from `converter`, which
// may serve many fragments. New reference, or nullptr with the Python error set.
PyObject* parse_fragment_to_dict(std::string_view text, ToPython& converter);

}  // namespace kivo::py
