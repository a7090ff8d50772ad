// The extension module. NB_MODULE gives multi-phase initialisation with one
// exec step; that step creates the members in the order Python lists them.
#include <nanobind/nanobind.h>

#include "python/bindings.h"

NB_MODULE(brisvel_core, m) {
    m.doc() = "vorna C++ core \xE2\x80\x94 blazing fast EDA engine";  // U+2014
    bind_result_classes(m);  // ColumnProfile, CorrelationResult, DatasetProfile
    bind_profile_entry(m);   // profile
    bind_arrow_profiler(m);  // ArrowProfiler, the last of the original members
    bind_progress_entry(m);  // profile_with_progress, added after them
    bind_arrow_stream_profiler(m);  // ArrowStreamProfiler
    bind_partial_profile(m);  // PartialProfile, partial_csv, plan_ranges, csv_column_names
    bind_utf8_check(m);       // _utf8_prefix, for vorna's encoding detection
}
