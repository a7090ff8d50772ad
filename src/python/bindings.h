#pragma once
#include <vector>

#include <nanobind/nanobind.h>

#include "core/partial_state.h"
#include "core/records.h"
#include "csv/csv_options.h"

namespace vorna::python {

// The native side of a Python `DatasetProfile`: the record it owns, plus every
// column vector that an assignment to `columns` replaced. Items read from
// `columns` point into these vectors in place and keep this object alive, so
// parking a replaced vector here (instead of freeing it) is what keeps such
// items valid. Moving a vector keeps its heap block, so the parked records
// never move.
struct ProfileObject {
    DatasetProfile record;
    std::vector<std::vector<ColumnProfile>> retired_columns;
};

// The native side of a Python `PartialProfile`.
struct PartialObject {
    PartialState state;
};

// The CSV options of the entries, with the character codes and the encoding
// checked as `profile` checks them (src/python/profile_entry.cpp).
CsvOptions checked_csv_options(int32_t delimiter, int32_t quote_char, int32_t escape_char,
                               const std::string& encoding);

}  // namespace vorna::python

// Binding steps of the module, run in this order by the module's exec step.
void bind_result_classes(nanobind::module_& m);
void bind_profile_entry(nanobind::module_& m);
void bind_arrow_profiler(nanobind::module_& m);  // src/python/arrow_binding.cpp
void bind_progress_entry(nanobind::module_& m);  // profile_with_progress, after the rest
void bind_arrow_stream_profiler(nanobind::module_& m);  // src/python/arrow_stream_binding.cpp
void bind_partial_profile(nanobind::module_& m);  // src/python/partial_binding.cpp
void bind_utf8_check(nanobind::module_& m);  // _utf8_prefix, src/python/utf8_binding.cpp

// Moves a finished record into a new Python `DatasetProfile` object (no copy
// of its columns or correlations). Needs the interpreter lock.
nanobind::object make_python_profile(vorna::DatasetProfile&& record);
