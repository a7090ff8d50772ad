// The fixed-layout JSON report of a DatasetProfile. Key order, indentation
// and number forms are part of the output contract: two runs over the same
// record give the same bytes.
#include "report/json_writer.h"

#include <cmath>
#include <limits>

#include "core/number_text.h"
#include "core/records.h"

namespace vorna {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        // char may be signed, and then bytes from 128 up would be negative, pass the b < 32 test
        // and be escaped instead of copied.
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 12: out += "\\f"; break;
            case 13: out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (b < 32) {
                    out += "\\u00";
                    out += kHex[b >> 4];
                    out += kHex[b & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

namespace {

// NaN fails the comparison, so it is not finite either.
bool is_finite_value(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

// Decides which columns get numbers for mean, std, val_min and val_max. The match is exact, and
// any other type text makes append_column write null for all four.
bool is_numeric_type(const std::string& t) { return t == "int" || t == "float" || t == "bool"; }

// Real form, except that NaN and infinities become null: the profiling code
// never stores them in these fields, but Python can assign any float to the
// writable attributes and the report must stay valid JSON.
void append_real(std::string& out, double x) {
    if (is_finite_value(x)) {
        append_fixed6(out, x);
    } else {
        out += "null";
    }
}

// When present is false, x is ignored, so a leftover 0 in the record is not reported as a real
// statistic. When it is true, append_real can still write null for NaN or an infinity.
void append_nullable(std::string& out, double x, bool present) {
    if (present) {
        append_real(out, x);
    } else {
        out += "null";
    }
}

// `  "key": ` at the given indent.
void key(std::string& out, const char* indent, const char* name) {
    // The name is written without escaping, so it must be plain text with no quotes, backslashes
    // or control bytes. The callers pass literals.
    out += indent;
    out += '"';
    out += name;
    out += "\": ";
}

// Like the other *_member helpers, this ends with a comma, so another member must follow it in the
// same object. The last member has to be written by hand.
void int_member(std::string& out, const char* indent, const char* name, int64_t v) {
    key(out, indent, name);
    append_integer(out, v);
    out += ",\n";
}

void real_member(std::string& out, const char* indent, const char* name, double v) {
    key(out, indent, name);
    append_real(out, v);
    out += ",\n";
}

void text_member(std::string& out, const char* indent, const char* name, const std::string& v) {
    key(out, indent, name);
    append_json_string(out, v);
    out += ",\n";
}

void bool_member(std::string& out, const char* indent, const char* name, bool v) {
    key(out, indent, name);
    out += v ? "true" : "false";
    out += ",\n";
}

// Writes one element of the columns array and stops right after the closing brace, because only
// the caller knows whether a comma follows.
void append_column(std::string& out, const ColumnProfile& c) {
    const char* in = "      ";
    out += "    {\n";
    text_member(out, in, "name", c.name);
    text_member(out, in, "type", c.type_str);
    int_member(out, in, "total_count", c.total_count);
    int_member(out, in, "null_count", c.null_count);
    int_member(out, in, "non_null_count", c.non_null_count);
    int_member(out, in, "valid_count", c.valid_count);
    int_member(out, in, "missing_count", c.missing_count);
    int_member(out, in, "invalid_count", c.invalid_count);
    int_member(out, in, "parse_error_count", c.parse_error_count);
    int_member(out, in, "type_mismatch_count", c.type_mismatch_count);
    real_member(out, in, "null_pct", c.null_pct);
    int_member(out, in, "unique_approx", c.unique_approx);
    int_member(out, in, "unique_exact", c.unique_exact);

    const bool numeric = is_numeric_type(c.type_str);
    // With no valid values there is no mean or extreme to show, so these become null even in a
    // numeric column.
    const bool has_values = numeric && c.valid_count > 0;
    key(out, in, "mean");
    append_nullable(out, c.mean, has_values);
    out += ",\n";
    key(out, in, "std");
    // The deviation needs at least two values: with valid_count 1, mean is a number and std is
    // null.
    append_nullable(out, c.stddev, numeric && c.valid_count > 1);
    out += ",\n";
    key(out, in, "val_min");
    append_nullable(out, c.val_min, has_values);
    out += ",\n";
    key(out, in, "val_max");
    append_nullable(out, c.val_max, has_values);
    out += ",\n";

    key(out, in, "top_values");
    out += '[';
    for (size_t i = 0; i < c.top_values.size(); ++i) {
        // The separator goes before each item but the first, so an empty list gives [] and there
        // is no trailing comma.
        if (i > 0) out += ", ";
        append_json_string(out, c.top_values[i]);
    }
    out += "],\n";

    key(out, in, "histogram_bins");
    out += '[';
    for (size_t i = 0; i < c.histogram_bins.size(); ++i) {
        if (i > 0) out += ", ";
        append_integer(out, c.histogram_bins[i]);
    }
    // No comma here, since histogram_bins closes the object. A member added after it must move the
    // comma too.
    out += "]\n";
    out += "    }";
}

// Each pair takes a single line, unlike the columns. r goes through append_real, so a NaN
// coefficient is written as null, and as in append_column the caller adds the separator.
void append_correlation(std::string& out, const CorrelationResult& r) {
    out += "    {\"col_a\": ";
    append_json_string(out, r.col_a);
    out += ", \"col_b\": ";
    append_json_string(out, r.col_b);
    out += ", \"r\": ";
    append_real(out, r.r);
    out += ", \"direction\": ";
    append_json_string(out, r.direction);
    out += ", \"strength\": ";
    append_json_string(out, r.strength);
    out += '}';
}

}  // namespace

// The indent argument is accepted but has no effect: to_json(0) and to_json(4) return the same
// text.
std::string DatasetProfile::to_json(int /*indent*/) const {
    std::string out;
    // A rough guess of 512 bytes per column plus eight such blocks for the rest, so 10 columns
    // reserve 18 * 512 = 9216 bytes. It only saves reallocations; longer reports still grow the
    // string.
    out.reserve((columns.size() + 8) * 512);
    const char* in = "  ";
    out += "{\n";
    text_member(out, in, "file_name", file_name);
    text_member(out, in, "file_path", file_path);
    int_member(out, in, "num_rows", num_rows);
    int_member(out, in, "num_cols", num_cols);
    int_member(out, in, "num_numeric", num_numeric);
    int_member(out, in, "num_string", num_string);
    real_member(out, in, "overall_null_pct", overall_null_pct);
    int_member(out, in, "total_null_cells", total_null_cells);
    int_member(out, in, "total_cells", total_cells);
    real_member(out, in, "scan_time_ms", scan_time_ms);
    bool_member(out, in, "is_sampled", is_sampled);
    // The trailing comma is valid because the columns array always follows, even when it is empty.
    bool_member(out, in, "correlation_skipped", correlation_skipped);

    out += "  \"columns\": [\n";
    for (size_t i = 0; i < columns.size(); ++i) {
        append_column(out, columns[i]);
        // Of three columns, the first two end with a comma and the last with a bare newline. With
        // none, the loop is skipped and the brackets stay empty.
        out += i + 1 < columns.size() ? ",\n" : "\n";
    }
    out += "  ],\n";

    out += "  \"correlations\": [\n";
    for (size_t i = 0; i < correlations.size(); ++i) {
        append_correlation(out, correlations[i]);
        out += i + 1 < correlations.size() ? ",\n" : "\n";
    }
    out += "  ]\n";
    out += "}\n";
    return out;
}

}  // namespace vorna
