// Python classes of the three result records. Attribute order and the rw/ro
// split are part of the module's surface; keep them as listed.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/array.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "core/number_text.h"
#include "core/records.h"
#include "python/bindings.h"

namespace nb = nanobind;
using vorna::ColumnProfile;
using vorna::CorrelationResult;
using vorna::DatasetProfile;
using vorna::python::ProfileObject;

namespace {

// A list of views of `records`, each keeping `owner` (the Python object that
// holds the records) alive for as long as the view exists.
template <typename Record>
nb::list views_of(std::vector<Record>& records, nb::handle owner) {
    nb::list out;
    for (Record& r : records)
        out.append(nb::cast(&r, nb::rv_policy::reference_internal, owner));
    return out;
}

// Properties of DatasetProfile read through the wrapper to its record.
template <typename D>
void record_rw(nb::class_<ProfileObject>& cls, const char* name, D DatasetProfile::*field) {
    cls.def_prop_rw(
        name, [field](const ProfileObject& o) -> const D& { return o.record.*field; },
        [field](ProfileObject& o, const D& value) { o.record.*field = value; });
}

template <typename D>
void record_ro(nb::class_<ProfileObject>& cls, const char* name, D DatasetProfile::*field) {
    cls.def_prop_ro(name, [field](const ProfileObject& o) -> const D& { return o.record.*field; });
}

// An empty text field read as None: the datetime texts exist only for
// datetime columns read with dates on.
std::optional<std::string> text_or_none(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

void bind_column_profile(nb::module_& m) {
    nb::class_<ColumnProfile>(m, "ColumnProfile")
        .def_rw("name", &ColumnProfile::name)
        .def_ro("type_str", &ColumnProfile::type_str)
        .def_ro("total_count", &ColumnProfile::total_count)
        .def_rw("null_count", &ColumnProfile::null_count)
        .def_rw("non_null_count", &ColumnProfile::non_null_count)
        .def_rw("null_pct", &ColumnProfile::null_pct)
        .def_ro("valid_count", &ColumnProfile::valid_count)
        .def_ro("missing_count", &ColumnProfile::missing_count)
        .def_ro("invalid_count", &ColumnProfile::invalid_count)
        .def_ro("parse_error_count", &ColumnProfile::parse_error_count)
        .def_ro("unsupported_types", &ColumnProfile::unsupported_types)
        .def_ro("type_mismatch_count", &ColumnProfile::type_mismatch_count)
        .def_ro("type_mismatch_pct", &ColumnProfile::type_mismatch_pct)
        .def_ro("unique_approx", &ColumnProfile::unique_approx)
        .def_ro("unique_pct", &ColumnProfile::unique_pct)
        .def_ro("mean", &ColumnProfile::mean)
        .def_ro("stddev", &ColumnProfile::stddev)
        .def_ro("variance", &ColumnProfile::variance)
        .def_ro("skewness", &ColumnProfile::skewness)
        .def_rw("kurtosis", &ColumnProfile::kurtosis)
        .def_rw("val_min", &ColumnProfile::val_min)
        .def_rw("val_max", &ColumnProfile::val_max)
        .def_rw("is_pure_int64", &ColumnProfile::is_pure_int64)
        .def_rw("exact_int_min", &ColumnProfile::exact_int_min)
        .def_rw("exact_int_max", &ColumnProfile::exact_int_max)
        .def_rw("exact_int_sum", &ColumnProfile::exact_int_sum)
        .def_rw("range", &ColumnProfile::range)
        .def_ro("min_str_len", &ColumnProfile::min_str_len)
        .def_ro("max_str_len", &ColumnProfile::max_str_len)
        .def_ro("mean_str_len", &ColumnProfile::mean_str_len)
        .def_rw("has_high_nulls", &ColumnProfile::has_high_nulls)
        .def_ro("is_constant", &ColumnProfile::is_constant)
        .def_ro("is_high_cardinality", &ColumnProfile::is_high_cardinality)
        .def_ro("histogram_bins", &ColumnProfile::histogram_bins)
        .def_ro("top_values", &ColumnProfile::top_values)
        .def_ro("unique_exact", &ColumnProfile::unique_exact)
        .def_ro("exact_unique_valid", &ColumnProfile::exact_unique_valid)
        .def_prop_ro("distinct_values", [](const ColumnProfile& c) { return c.top_values; })
        .def_prop_ro("distinct_overflowed", [](const ColumnProfile& c) { return !c.exact_unique_valid; })
        .def("__repr__", [](const ColumnProfile& c) {
            return "<ColumnProfile '" + c.name + "' (" + c.type_str + ")>";
        })
        // Added after the original members: signs, frequent values and
        // quantiles (read-only).
        .def_ro("zero_count", &ColumnProfile::zero_count)
        .def_ro("negative_count", &ColumnProfile::negative_count)
        .def_ro("frequent_values", &ColumnProfile::frequent_values)
        .def_ro("frequent_values_exact", &ColumnProfile::frequent_values_exact)
        .def_prop_ro("quantiles",
                     [](const ColumnProfile& c) {
                         nb::dict d;
                         for (const auto& [level, value] : c.quantiles) d[nb::float_(level)] = nb::float_(value);
                         return d;
                     })
        .def_ro("quantiles_exact", &ColumnProfile::quantiles_exact)
        .def_ro("frequent_values_error", &ColumnProfile::frequent_values_error)
        // Datetime columns read with dates on (None elsewhere).
        .def_prop_ro("datetime_unit", [](const ColumnProfile& c) { return text_or_none(c.datetime_unit); })
        .def_prop_ro("timezone", [](const ColumnProfile& c) { return text_or_none(c.timezone); })
        .def_prop_ro("min_text", [](const ColumnProfile& c) { return text_or_none(c.min_text); })
        .def_prop_ro("max_text", [](const ColumnProfile& c) { return text_or_none(c.max_text); })
        .def_prop_ro("range_text", [](const ColumnProfile& c) { return text_or_none(c.range_text); });
}

void bind_correlation_result(nb::module_& m) {
    nb::class_<CorrelationResult>(m, "CorrelationResult")
        .def_ro("col_a", &CorrelationResult::col_a)
        .def_ro("col_b", &CorrelationResult::col_b)
        .def_ro("r", &CorrelationResult::r)
        .def_ro("direction", &CorrelationResult::direction)
        .def_ro("strength", &CorrelationResult::strength)
        .def("__repr__", [](const CorrelationResult& c) {
            return "<Correlation '" + c.col_a + "' <-> '" + c.col_b + "' r=" + vorna::fixed6_text(c.r) + ">";
        });
}

void bind_dataset_profile(nb::module_& m) {
    nb::class_<ProfileObject> cls(m, "DatasetProfile");
    record_rw(cls, "file_name", &DatasetProfile::file_name);
    record_rw(cls, "file_path", &DatasetProfile::file_path);
    record_rw(cls, "num_rows", &DatasetProfile::num_rows);
    record_rw(cls, "num_cols", &DatasetProfile::num_cols);
    record_rw(cls, "num_numeric", &DatasetProfile::num_numeric);
    record_rw(cls, "num_string", &DatasetProfile::num_string);
    record_rw(cls, "overall_null_pct", &DatasetProfile::overall_null_pct);
    record_rw(cls, "total_null_cells", &DatasetProfile::total_null_cells);
    record_rw(cls, "total_cells", &DatasetProfile::total_cells);
    record_rw(cls, "scan_time_ms", &DatasetProfile::scan_time_ms);
    record_rw(cls, "is_sampled", &DatasetProfile::is_sampled);
    cls.def_prop_rw(
        "columns",
        [](nb::pointer_and_handle<ProfileObject> self) {
            return views_of(self.p->record.columns, self.h);
        },
        // The caster has already copied every item (and refused str, bytes
        // and foreign items) before this runs, so a refusal changes nothing.
        // The old vector is parked, not freed: views from earlier reads may
        // still point into it.
        [](ProfileObject& o, std::vector<ColumnProfile> columns) {
            o.retired_columns.push_back(std::move(o.record.columns));
            o.record.columns = std::move(columns);
        });
    cls.def_prop_ro("correlations", [](nb::pointer_and_handle<ProfileObject> self) {
        return views_of(self.p->record.correlations, self.h);
    });
    record_ro(cls, "correlation_skipped", &DatasetProfile::correlation_skipped);

    auto to_json = [](const ProfileObject& o, int indent) { return o.record.to_json(indent); };
    cls.def("to_json", to_json, nb::arg("indent") = 2);
    cls.def("profile_json", to_json, nb::arg("indent") = 2);
    cls.def("__repr__", [](const ProfileObject& o) {
        const DatasetProfile& p = o.record;
        return "<DatasetProfile '" + p.file_name + "' " + std::to_string(p.num_rows) + " rows x " +
               std::to_string(p.num_cols) + " cols>";
    });
    // Added after the original members: notes about how the data was read
    // (formats skipped, decimals read as floats, the encoding or dialect the
    // Python readers chose). Read-only; the readers append theirs through
    // _add_warnings.
    cls.def_prop_ro("warnings", [](const ProfileObject& o) { return o.record.warnings; });
    cls.def("_add_warnings", [](ProfileObject& o, const std::vector<std::string>& notes) {
        o.record.warnings.insert(o.record.warnings.end(), notes.begin(), notes.end());
    });
}

}  // namespace

void bind_result_classes(nb::module_& m) {
    bind_column_profile(m);
    bind_correlation_result(m);
    bind_dataset_profile(m);
}

nb::object make_python_profile(DatasetProfile&& record) {
    return nb::cast(ProfileObject{std::move(record), {}}, nb::rv_policy::move);
}
