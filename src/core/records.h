#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorna {

// Plain result records. Filled once by column finalisation and correlation
// selection, then only read (JSON report, Python properties).

struct ColumnProfile {
    std::string name;
    std::string type_str;
    int64_t total_count = 0;
    int64_t null_count = 0;
    int64_t non_null_count = 0;
    int64_t unique_approx = 0;
    double null_pct = 0;
    double unique_pct = 0;
    int64_t type_mismatch_count = 0;
    double type_mismatch_pct = 0;
    int64_t valid_count = 0;
    int64_t missing_count = 0;
    int64_t invalid_count = 0;
    int64_t parse_error_count = 0;
    std::vector<std::string> unsupported_types;
    double mean = 0;
    double stddev = 0;
    double variance = 0;
    double skewness = 0;
    double kurtosis = 0;
    double val_min = 0;
    double val_max = 0;
    bool is_pure_int64 = false;
    int64_t exact_int_min = 0;
    int64_t exact_int_max = 0;
    int64_t exact_int_sum = 0;
    double range = 0;
    int64_t min_str_len = 0;
    int64_t max_str_len = 0;
    double mean_str_len = 0;
    bool has_high_nulls = false;
    bool is_constant = false;
    bool is_high_cardinality = false;
    std::array<int64_t, 16> histogram_bins{};
    std::vector<std::string> top_values;
    int64_t unique_exact = -1;
    bool exact_unique_valid = false;
    // Added after the original members. Int and float columns only; 0
    // elsewhere (a bool column's falses are not counted as zeros).
    int64_t zero_count = 0;
    int64_t negative_count = 0;
    // Up to ten (value text, count) pairs, by count descending then by the
    // text's bytes; values written as in top_values.
    std::vector<std::pair<std::string, int64_t>> frequent_values;
    bool frequent_values_exact = false;
    // (level, value) for the levels of kQuantileLevels, ascending; empty for
    // columns that are not int, float or datetime, or that have no values.
    std::vector<std::pair<double, double>> quantiles;
    bool quantiles_exact = false;
    // How far below its true count a listed frequent value's count may be,
    // and the most often an unlisted value can occur: 0 while exact.
    int64_t frequent_values_error = 0;
    // Datetime columns read with dates on; empty elsewhere (None in Python).
    // datetime_unit: "date", "timestamp", "time" or "duration"; timezone:
    // an Arrow timestamp's zone; the extremes as ISO-8601 texts and their
    // distance as an ISO-8601 duration.
    std::string datetime_unit;
    std::string timezone;
    std::string min_text;
    std::string max_text;
    std::string range_text;
};

struct CorrelationResult {
    std::string col_a;
    std::string col_b;
    double r = 0;
    std::string direction;
    std::string strength;
};

struct DatasetProfile {
    std::string file_path;
    std::string file_name;
    int64_t num_rows = 0;
    int64_t num_cols = 0;
    int64_t num_numeric = 0;
    int64_t num_string = 0;
    double overall_null_pct = 0;
    int64_t total_null_cells = 0;
    int64_t total_cells = 0;
    double scan_time_ms = 0;
    bool is_sampled = false;
    std::vector<ColumnProfile> columns;
    std::vector<CorrelationResult> correlations;
    bool correlation_skipped = false;
    // Notes about how the data was read (formats skipped or read
    // approximately); not part of the JSON report.
    std::vector<std::string> warnings;

    // Fixed-layout JSON report; `indent` is accepted for compatibility and has
    // no effect on the layout. Defined in report/json_writer.cpp.
    std::string to_json(int indent) const;
};

}  // namespace vorna
