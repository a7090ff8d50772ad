// The whole CSV pipeline on fuzzer bytes, profiled as one chunk and as four:
// everything the cut points cannot change must come out the same, and both
// builds must fail with the same message or not at all.
//
// Input layout: byte 0 chooses the dialect, the rest makes the file.
//   bits 0-1  delimiter  , ; tab |
//   bit 2     quote      " or '
//   bit 3     escape     none or backslash
//   bit 4     header     the first line holds the column names
//   bit 5     repeat     the file is made at least 4 KiB long, so that four
//                        chunks are cut even from a short input
//   bit 6     with repeat: to 32 KiB instead, past the type sample's 5000
//                        records; without: "x" is an extra null text
//   bit 7     correlate  correlations even past the column limit
// The rest is head NUL middle NUL tail (with one NUL: middle NUL tail; with
// none: all middle); the file is the head, the middle, the tail, and with
// repeat the middle repeats to 3/4 of the size and the tail to the rest
// (so that values first met past the type sample fall in several chunks).
// A NUL is no loss: the probe refuses files with one near the start anyway.
//
// The file lives in a memfd, opened by its /proc path: no disk traffic.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "core/records.h"
#include "csv/profile_builder.h"

namespace {

using vorna::ColumnProfile;
using vorna::DatasetProfile;

struct Outcome {
    std::optional<DatasetProfile> profile;
    std::string error;
};

constexpr uint64_t kPairMemoryCap = uint64_t{8} << 20;
constexpr size_t kMaxColumns = 64;

Outcome profile_with(const std::string& path, const vorna::CsvOptions& options, int32_t chunks,
                     bool correlate) {
    Outcome out;
    try {
        vorna::ProfileBuilder builder(path, options);
        builder.threads = chunks;
        // A wide table past the first line (an empty first record, a quoted
        // field over several lines) would otherwise reserve pair records
        // for thousands of columns in every chunk: hundreds of MB per run.
        // Up to 64 columns need under 1 MB even in four chunks, so both
        // builds decide alike below the cap.
        builder.pair_memory_limit = kPairMemoryCap;
        out.profile = builder.build(false, 0, correlate);
        // The report writer on every profile the pipeline can make.
        static_cast<void>(out.profile->to_json(2));
        static_cast<void>(out.profile->to_json(0));
    } catch (const std::exception& e) {
        out.error = e.what();
        if (out.error.empty()) out.error = "(empty message)";
    }
    return out;
}

// Moments come from sums in another order when the rows are cut elsewhere:
// equal to a relative 1e-9, or within `floor` of each other where the true
// value is near zero and only rounding is left (a symmetric column's
// skewness, the mean of values that cancel).
bool close(double a, double b, double floor) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return true;
    const double d = std::fabs(a - b);
    return d <= 1e-9 * std::fmax(std::fabs(a), std::fabs(b)) || d <= floor;
}

class Diff {
public:
    template <class T>
    void exact(const std::string& what, const T& one, const T& four) {
        if (!found_.empty() || one == four) return;
        std::ostringstream s;
        s << what << ": 1 chunk " << show(one) << ", 4 chunks " << show(four);
        found_ = s.str();
    }
    void near(const std::string& what, double one, double four, double floor = 0) {
        if (!found_.empty() || close(one, four, floor)) return;
        std::ostringstream s;
        s.precision(17);
        s << what << ": 1 chunk " << one << ", 4 chunks " << four;
        found_ = s.str();
    }
    const std::string& found() const { return found_; }

private:
    template <class T>
    static std::string show(const T& v) {
        std::ostringstream s;
        s.precision(17);
        if constexpr (requires { v.begin(); v.size(); } && !std::is_same_v<T, std::string>) {
            s << "[" << v.size() << ":";
            size_t k = 0;
            for (const auto& x : v) {
                if (k++ == 8) {
                    s << " ...";
                    break;
                }
                s << " " << x;
            }
            s << "]";
        } else {
            s << v;
        }
        return s.str();
    }
    std::string found_;
};

void compare_columns(Diff& d, const ColumnProfile& a, const ColumnProfile& b) {
    const std::string c = "column '" + a.name + "' ";
    d.exact(c + "name", a.name, b.name);
    d.exact(c + "type_str", a.type_str, b.type_str);
    d.exact(c + "total_count", a.total_count, b.total_count);
    d.exact(c + "null_count", a.null_count, b.null_count);
    d.exact(c + "non_null_count", a.non_null_count, b.non_null_count);
    d.exact(c + "valid_count", a.valid_count, b.valid_count);
    d.exact(c + "type_mismatch_count", a.type_mismatch_count, b.type_mismatch_count);
    d.exact(c + "missing_count", a.missing_count, b.missing_count);
    d.exact(c + "invalid_count", a.invalid_count, b.invalid_count);
    d.exact(c + "parse_error_count", a.parse_error_count, b.parse_error_count);
    d.exact(c + "null_pct", a.null_pct, b.null_pct);
    d.exact(c + "type_mismatch_pct", a.type_mismatch_pct, b.type_mismatch_pct);
    // Sketch registers merge by maximum: the estimate cannot depend on cuts.
    d.exact(c + "unique_approx", a.unique_approx, b.unique_approx);
    d.exact(c + "unique_pct", a.unique_pct, b.unique_pct);
    d.exact(c + "unsupported_types", a.unsupported_types, b.unsupported_types);
    d.exact(c + "val_min", a.val_min, b.val_min);
    d.exact(c + "val_max", a.val_max, b.val_max);
    d.exact(c + "range", a.range, b.range);
    d.exact(c + "is_pure_int64", a.is_pure_int64, b.is_pure_int64);
    d.exact(c + "exact_int_min", a.exact_int_min, b.exact_int_min);
    d.exact(c + "exact_int_max", a.exact_int_max, b.exact_int_max);
    d.exact(c + "exact_int_sum", a.exact_int_sum, b.exact_int_sum);
    d.exact(c + "min_str_len", a.min_str_len, b.min_str_len);
    d.exact(c + "max_str_len", a.max_str_len, b.max_str_len);
    d.exact(c + "has_high_nulls", a.has_high_nulls, b.has_high_nulls);
    d.exact(c + "is_constant", a.is_constant, b.is_constant);
    d.exact(c + "is_high_cardinality", a.is_high_cardinality, b.is_high_cardinality);
    d.exact(c + "unique_exact", a.unique_exact, b.unique_exact);
    d.exact(c + "exact_unique_valid", a.exact_unique_valid, b.exact_unique_valid);
    d.exact(c + "top_values", a.top_values, b.top_values);
    // Up to 512 values the sample holds them all, whatever the merges.
    if (a.valid_count <= 512) d.exact(c + "histogram_bins", a.histogram_bins, b.histogram_bins);
    // Rounding in a sum of values up to m is about m * 2^-52 per value.
    const double m = std::fmax(std::fabs(a.val_min), std::fabs(a.val_max));
    d.near(c + "mean", a.mean, b.mean, 1e-12 * m);
    d.near(c + "variance", a.variance, b.variance, 1e-12 * m * m);
    d.near(c + "stddev", a.stddev, b.stddev, 1e-6 * m);
    d.near(c + "skewness", a.skewness, b.skewness, 1e-9);
    d.near(c + "kurtosis", a.kurtosis, b.kurtosis, 1e-9);
    d.near(c + "mean_str_len", a.mean_str_len, b.mean_str_len);
}

std::string compare(const Outcome& one, const Outcome& four) {
    Diff d;
    d.exact("error", one.error, four.error);
    if (!d.found().empty() || !one.profile) return d.found();
    const DatasetProfile& a = *one.profile;
    const DatasetProfile& b = *four.profile;
    d.exact("num_rows", a.num_rows, b.num_rows);
    d.exact("num_cols", a.num_cols, b.num_cols);
    d.exact("num_numeric", a.num_numeric, b.num_numeric);
    d.exact("num_string", a.num_string, b.num_string);
    d.exact("total_cells", a.total_cells, b.total_cells);
    d.exact("total_null_cells", a.total_null_cells, b.total_null_cells);
    d.exact("overall_null_pct", a.overall_null_pct, b.overall_null_pct);
    d.exact("correlation_skipped", a.correlation_skipped, b.correlation_skipped);
    d.exact("columns", a.columns.size(), b.columns.size());
    if (!d.found().empty()) return d.found();
    for (size_t k = 0; k < a.columns.size(); ++k) compare_columns(d, a.columns[k], b.columns[k]);
    // A correlation near a threshold may fall on either side of it; one
    // away from every threshold must be there in both.
    auto pair_name = [](const vorna::CorrelationResult& r) { return r.col_a + "|" + r.col_b; };
    for (const auto& [from, to, label] :
         {std::tuple{&a, &b, "4 chunks"}, std::tuple{&b, &a, "1 chunk"}}) {
        for (const vorna::CorrelationResult& r : from->correlations) {
            const vorna::CorrelationResult* match = nullptr;
            for (const vorna::CorrelationResult& s : to->correlations)
                if (pair_name(s) == pair_name(r)) match = &s;
            if (match == nullptr) {
                const double m = std::fabs(r.r);
                if (std::fabs(m - 0.5) > 1e-9) d.exact("correlation " + pair_name(r) + " in " + label,
                                                       std::string("present"), std::string("absent"));
                continue;
            }
            d.near("correlation r " + pair_name(r), r.r, match->r, 1e-9);
        }
    }
    return d.found();
}

int file_descriptor() {
    static const int fd = [] {
        const int f = ::memfd_create("vorna_fuzz_csv", MFD_CLOEXEC);
        if (f < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return f;
    }();
    return fd;
}

void write_file(const std::string& bytes) {
    const int fd = file_descriptor();
    if (::ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(done));
        if (w <= 0) std::abort();
        done += static_cast<size_t>(w);
    }
}

std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    vorna::CsvOptions options;
    options.delimiter = ",;\t|"[mode & 3];
    options.quote_char = (mode & 4) ? '\'' : '"';
    options.escape_char = (mode & 8) ? '\\' : 0;
    options.has_header = (mode & 16) != 0;
    const bool repeat = (mode & 32) != 0;
    if (!repeat && (mode & 64)) options.null_token = "x";
    const bool correlate = (mode & 128) != 0;

    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view head, middle = rest, tail;
    if (const size_t a = rest.find('\0'); a != std::string_view::npos) {
        middle = rest.substr(0, a);
        tail = rest.substr(a + 1);
        if (const size_t b = tail.find('\0'); b != std::string_view::npos) {
            head = middle;
            middle = tail.substr(0, b);
            tail = tail.substr(b + 1);
        }
    }
    std::string file(head);
    file += middle;
    const size_t target = (mode & 64) ? 32768 : 4096;
    while (repeat && !middle.empty() && file.size() < target / 4 * 3) file += middle;
    file += tail;
    while (repeat && !tail.empty() && file.size() < target) file += tail;
    // Wide tables cost memory in pair records per chunk and test nothing
    // about cuts: at most 64 columns. The first line's delimiter bytes bound
    // its field count from above; later records are checked after one build.
    const size_t first_line = std::min(file.find('\n'), file.size());
    if (std::count(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(first_line),
                   options.delimiter) >= kMaxColumns) {
        return 0;
    }
    write_file(file);
    const std::string path = "/proc/self/fd/" + std::to_string(file_descriptor());

    const Outcome one = profile_with(path, options, 1, correlate);
    // Past the cap the pair memory limit may skip correlations in four
    // chunks and not in one: a true difference that says nothing about cuts.
    if (one.profile && one.profile->columns.size() > kMaxColumns) return 0;
    const Outcome four = profile_with(path, options, 4, correlate);
    const std::string diff = compare(one, four);
    if (std::getenv("VORNA_FUZZ_SHOW") != nullptr) {
        // For reading a saved input: what each build made of it.
        for (const Outcome* o : {&one, &four}) {
            if (o->profile) {
                std::fprintf(stderr, "rows %lld, %zu columns\n",
                             static_cast<long long>(o->profile->num_rows), o->profile->columns.size());
            } else {
                std::fprintf(stderr, "error: %s\n", o->error.c_str());
            }
        }
    }
    if (!diff.empty()) {
        // The input, not the file: the repeated file can be long.
        const std::string input(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 600));
        std::fprintf(stderr,
                     "1 and 4 chunks disagree: %s\ndelimiter 0x%02x quote %c escape %s header %d "
                     "null_token '%s' correlate %d\nfile of %zu bytes from mode 0x%02x and the "
                     "input \"%s\"%s\n",
                     diff.c_str(), options.delimiter, options.quote_char,
                     options.escape_char ? "\\" : "none", options.has_header,
                     options.null_token.c_str(), correlate, file.size(), mode,
                     escaped(input).c_str(), size - 1 > 600 ? " ..." : "");
        std::abort();
    }
    return 0;
}
