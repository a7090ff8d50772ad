// Every record loop of this processor against the general one, and every
// record splitter, line-cut search and special-byte search against the
// scalar one, on fuzzer bytes held at the very
// end of an exact-size heap buffer (a read past the data shows under
// AddressSanitizer).
//
// Input layout: two control bytes, then the text.
//   byte 0  bits 0-1  delimiter , ; tab |
//           bit 2     quote " or '
//           bits 3-4  chunk kind: plain, one chunk after a quoted line
//                     break, speculative (cut at bare line feeds),
//                     speculative with the give-up flag already raised
//           bit 5     the first line is a header
//           bit 6     null token "x"
//           bit 7     chunk starts and ends inside the text (byte 1 places them)
//   byte 1  bits 0-2  columns - 1
//           bits 3-5  first column's kind (the others follow in turn)
//           bit 6     row limit of 3 well-formed rows
//           bit 7     a helper thread records part of the columns
//   The splitters also run with backslash as escape byte on each line.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/cell_kind.h"
#include "core/column_finalize.h"
#include "core/distinct_sketch.h"
#include "core/pair_moments.h"
#include "csv/chunk_scanner.h"
#include "simd/line_cuts.h"
#include "simd/kernel_table.h"
#include "simd/record_split_variants.h"
#include "simd/special_byte.h"
#include "record_loops.h"

namespace {

using vorna::CellKind;
using vorna::ColumnProfile;
using vorna::WorkerResult;

// One set of settings, run through each loop under comparison. scan is const and builds its names,
// flag, result slot and pool afresh on each call, so one loop's run leaves nothing behind that
// could change the next.
struct Run {
    vorna::CsvOptions options;
    std::vector<CellKind> types;
    // Byte offsets into the text, end exclusive. The fuzzer entry keeps start <= end <= length,
    // and equal values give an empty chunk.
    uint64_t start = 0;
    uint64_t end = 0;
    bool skip_first_line = false;
    bool quoted_newline = false;
    bool speculative = false;
    // Reaches the loop only when speculative is set too; otherwise the task gets a null flag
    // pointer.
    bool flag_raised = false;
    int64_t row_limit = 0;
    bool helper = false;

    // Runs one loop over the chunk and hands back its result, with the flag's final value in
    // flag_after. The reference run passes a null loop, the others an entry of the loop table. The
    // task holds pointers to locals of this method, so they have to stay in place until
    // scan_chunk_with returns.
    WorkerResult scan(const char* data, uint64_t len, vorna::RowScanFn loop, bool& flag_after) const {
        std::vector<std::string> names;
        for (size_t m = 0; m < types.size(); ++m) names.push_back("c" + std::to_string(m));
        // A fresh flag per run: were it shared, a loop that raised it would change the starting
        // state of the loops after it.
        std::atomic<bool> flag{flag_raised};
        std::vector<WorkerResult> results(1);
        vorna::ChunkTask task;
        task.options = &options;
        task.file_bytes = data;
        task.file_length = len;
        task.chunk_start = start;
        task.chunk_end = end;
        task.quoted_newline = quoted_newline;
        task.skip_first_line = skip_first_line;
        task.column_names = &names;
        task.column_types = &types;
        task.results = &results;
        task.row_limit = row_limit;
        // Without speculation flag_after simply returns the starting value, as the loop is given
        // no flag to raise.
        task.quoted_line_break = speculative ? &flag : nullptr;
        // The pool is built in each run, but the task sees it only when helper is set.
        vorna::ThreadPool helper_pool(1);
        task.helper_pool = helper ? &helper_pool : nullptr;
        vorna::scan_chunk_with(task, loop);
        flag_after = flag.load();
        // An element of a local vector is not moved implicitly on return, so without std::move the
        // whole result would be copied.
        return std::move(results[0]);
    }
};

// Compares the representation, not the value: a NaN equals a NaN of the same bits, where == would
// report a difference, and 0.0 differs from -0.0, where == would miss it.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The column as the report would show it: every count, extreme, exact set
// and moment, compared bit for bit (the same cells in the same order must
// give the same floating results).
ColumnProfile shown(const WorkerResult& r, size_t m) {
    // Works on a copy because finalising alters the accumulator, and the reference result is shown
    // again for each further loop.
    vorna::ColumnAccumulator acc = r.accumulators[m];
    acc.finalize_moments();
    std::vector<uint8_t> registers = r.sketches.registers(m);
    return vorna::build_column_profile(acc, vorna::DistinctSketch(registers.data()),
                                       vorna::ProfileSource::Csv);
}

// Returns the first difference found, or an empty string when the columns agree. g is the loop
// under test and w the general one; the messages print the general value first.
std::string column_difference(const ColumnProfile& g, const ColumnProfile& w) {
    // Brace initialisation rejects narrowing, so a field whose type does not fit int64_t fails to
    // compile here instead of being cut short in the comparison.
    const struct {
        const char* name;
        int64_t g, w;
    } counts[] = {
        {"total_count", g.total_count, w.total_count},
        {"null_count", g.null_count, w.null_count},
        {"type_mismatch_count", g.type_mismatch_count, w.type_mismatch_count},
        {"valid_count", g.valid_count, w.valid_count},
        {"missing_count", g.missing_count, w.missing_count},
        {"invalid_count", g.invalid_count, w.invalid_count},
        {"parse_error_count", g.parse_error_count, w.parse_error_count},
        {"unique_approx", g.unique_approx, w.unique_approx},
        {"unique_exact", g.unique_exact, w.unique_exact},
        {"exact_unique_valid", g.exact_unique_valid, w.exact_unique_valid},
        {"is_pure_int64", g.is_pure_int64, w.is_pure_int64},
        {"exact_int_min", g.exact_int_min, w.exact_int_min},
        {"exact_int_max", g.exact_int_max, w.exact_int_max},
        {"exact_int_sum", g.exact_int_sum, w.exact_int_sum},
        {"min_str_len", g.min_str_len, w.min_str_len},
        {"max_str_len", g.max_str_len, w.max_str_len},
    };
    for (const auto& k : counts) {
        if (k.g != k.w) {
            return std::string(k.name) + ": general " + std::to_string(k.w) + ", other " +
                   std::to_string(k.g);
        }
    }
    // Kept apart from the counts because these need the bitwise comparison; a cast to int64_t
    // would hide differences in the fraction.
    const struct {
        const char* name;
        double g, w;
    } reals[] = {
        {"mean", g.mean, w.mean},
        {"variance", g.variance, w.variance},
        {"skewness", g.skewness, w.skewness},
        {"kurtosis", g.kurtosis, w.kurtosis},
        {"val_min", g.val_min, w.val_min},
        {"val_max", g.val_max, w.val_max},
        {"mean_str_len", g.mean_str_len, w.mean_str_len},
    };
    for (const auto& r : reals) {
        if (!same_bits(r.g, r.w)) {
            std::ostringstream s;
            // Seventeen significant digits tell any two different finite doubles apart, so a
            // difference in the last bit is visible in the message. Two NaNs of different bits may
            // still print alike.
            s.precision(17);
            s << r.name << ": general " << r.w << ", other " << r.g;
            return s.str();
        }
    }
    if (g.type_str != w.type_str) return "type " + w.type_str + " / " + g.type_str;
    if (g.histogram_bins != w.histogram_bins) return "histogram_bins";
    if (g.top_values != w.top_values) return "top_values";
    return {};
}

// Goes from the outcome to the details and stops at the first difference; an empty string means
// agreement. The caller sets partial from the reference's ok alone, which is enough because the
// two ok values have been found equal before partial is looked at.
std::string difference(const WorkerResult& got, const WorkerResult& want, bool partial) {
    if (got.ok != want.ok) return "ok differs";
    if (got.rows != want.rows) {
        return "rows: general " + std::to_string(want.rows) + ", other " + std::to_string(got.rows);
    }
    // A task that gives up with a helper thread drops the blocks the helper
    // has not finished: only its rows and outcome are defined.
    if (partial) return {};
    if (got.error != want.error) return "error: general '" + want.error + "', other '" + got.error + "'";
    for (size_t m = 0; m < want.accumulators.size(); ++m) {
        const std::string d = column_difference(shown(got, m), shown(want, m));
        if (!d.empty()) return "column " + std::to_string(m) + " " + d;
    }
    // Different registers may lead to the same unique_approx, so equal column profiles do not
    // prove equal sketches.
    for (size_t m = 0; m < want.sketches.size(); ++m)
        if (got.sketches.registers(m) != want.sketches.registers(m)) return "sketch registers differ";
    // Has to come before the loop, which uses the reference's count to index both vectors.
    if (got.pairs.size() != want.pairs.size()) return "pair count differs";
    for (size_t p = 0; p < want.pairs.size(); ++p) {
        const vorna::PairMoments& g = got.pairs[p];
        const vorna::PairMoments& w = want.pairs[p];
        if (g.n != w.n || !same_bits(vorna::pearson_r(g), vorna::pearson_r(w)) ||
            !same_bits(g.mean_a, w.mean_a) || !same_bits(g.mean_b, w.mean_b)) {
            return "pair " + std::to_string(p) + " differs";
        }
    }
    return {};
}

// Makes arbitrary bytes printable: a tab becomes \x09, and a backslash becomes \x5c so that it
// can't be mistaken for the start of an escape. The loop variable is unsigned because a negative
// char would be widened by the varargs call and print as more than two hex digits.
std::string escaped(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

[[noreturn]] void report(const char* who, const std::string& what, std::string_view text,
                         const std::string& settings) {
    std::fprintf(stderr, "%s disagrees with the reference: %s\n%s\ntext (%zu bytes): \"%s\"\n", who,
                 what.c_str(), settings.c_str(), text.size(), escaped(text).c_str());
    std::abort();
}

// The views may point into the local buffer, which is gone after the return, so the fields are
// copied into strings of their own.
std::vector<std::string> split_with(vorna::SplitRecordFn fn, const char* data, size_t len,
                                    const vorna::CsvOptions& o, char escape) {
    std::vector<std::string_view> fields;
    std::string buffer;
    fn(data, len, o.delimiter, o.quote_char, escape, fields, buffer);
    return {fields.begin(), fields.end()};
}

void check_splitters(const std::string& text, const vorna::CsvOptions& o) {
    // Built once, on the first call, and reused for all later inputs.
    static const auto others = [] {
        auto out = vorna_test::kernel_variants(&vorna::KernelTable::split_record);
        out.erase(out.begin());  // the scalar reference
        return out;
    }();
    // Each line alone, and the whole text as one record (line feeds inside).
    std::vector<std::string_view> records{text};
    // For "a\nb" the records are the whole text, "a" and "b". An empty line between two line feeds
    // gives an empty record, but a line feed at the very end adds none after it.
    for (size_t b = 0; b < text.size();) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        records.push_back(std::string_view(text).substr(b, e - b));
        b = e + 1;
    }
    for (std::string_view r : records) {
        // Each record gets its own allocation, since inside the text a read past its end would
        // land unnoticed in the next line. An empty record gives a zero-length array, which is
        // valid to hold but not to read.
        std::unique_ptr<char[]> held(new char[r.size()]);
        if (!r.empty()) std::memcpy(held.get(), r.data(), r.size());
        for (char escape : {'\0', '\\'}) {
            const auto want = split_with(&vorna::split_record_scalar, held.get(), r.size(), o, escape);
            for (const auto& [name, fn] : others) {
                // Compares the number of fields as well as their bytes.
                if (split_with(fn, held.get(), r.size(), o, escape) != want) {
                    report(name, "fields differ", r,
                           std::string("escape ") + (escape ? "\\" : "none") + " delimiter " +
                               escaped(std::string(1, o.delimiter)) + " quote " + o.quote_char);
                }
            }
        }
    }
}

// The chunk plan's line-cut search and the special-byte search, each
// vector variant against the scalar one.
void check_byte_scanners(const char* data, uint64_t len, const vorna::CsvOptions& o) {
    // The vector variants; the scalar one is the reference.
    static const auto cuts = [] {
        auto out = vorna_test::kernel_variants(&vorna::KernelTable::find_line_cuts);
        out.erase(out.begin());
        return out;
    }();
    static const auto specials = [] {
        auto out = vorna_test::kernel_variants(&vorna::KernelTable::find_special_byte);
        out.erase(out.begin());
        return out;
    }();
    const std::string_view text(data, len);
    for (int32_t threads : {2, 3, 8}) {
        // Never zero: 10 bytes for 3 threads give a step of 3, while 2 bytes for 8 threads would
        // divide to 0 and take 1 instead.
        const uint64_t step = len >= static_cast<uint64_t>(threads) ? len / threads : 1;
        for (char escape : {'\0', '\\'}) {
            // The all-ones filling marks unwritten slots. With zeros, a variant that counted a cut
            // at 0 without storing it would go unnoticed.
            std::vector<uint64_t> want(static_cast<size_t>(threads), ~uint64_t{0});
            const int32_t want_n = vorna::find_line_cuts_scalar(data, len, step, threads, o.quote_char,
                                                                escape, want.data());
            for (const auto& [name, fn] : cuts) {
                std::vector<uint64_t> got(static_cast<size_t>(threads), ~uint64_t{0});
                const int32_t got_n = fn(data, len, step, threads, o.quote_char, escape, got.data());
                // A count of zero or less leaves no cuts to compare, only the count itself. Slots
                // past the count are ignored, so a variant may leave anything there.
                const size_t used = want_n > 0 ? static_cast<size_t>(want_n) : 0;
                if (got_n != want_n || !std::equal(want.begin(), want.begin() + used, got.begin())) {
                    report(name, "cuts differ: " + std::to_string(got_n) + " against " +
                                       std::to_string(want_n),
                           text, "threads " + std::to_string(threads) + " escape " +
                                     (escape ? "\\" : "none") + " quote " + o.quote_char);
                }
            }
        }
    }
    // Walks the text by the scalar answers: after a hit at 1 the next search starts at 2. The
    // variants are thus tried from many starting offsets, and all from the same ones.
    for (uint64_t pos = 0; pos < len;) {
        const uint64_t want = vorna::find_special_byte_scalar(data, len, pos, o.delimiter, o.quote_char);
        for (const auto& [name, fn] : specials) {
            const uint64_t got = fn(data, len, pos, o.delimiter, o.quote_char);
            if (got != want) {
                report(name, "from " + std::to_string(pos) + ": " + std::to_string(got) +
                                 " against " + std::to_string(want),
                       text, "delimiter " + escaped(std::string(1, o.delimiter)) + " quote " +
                                 o.quote_char);
            }
        }
        // Leaving before the addition also keeps want + 1 from wrapping to 0 and restarting the
        // walk.
        if (want >= len) break;
        pos = want + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both control bytes must be there, or size - 2 below would wrap round.
    if (size < 2) return 0;
    const uint8_t c0 = data[0], c1 = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const uint64_t len = text.size();

    Run run;
    run.options.delimiter = ",;\t|"[c0 & 3];
    run.options.quote_char = (c0 & 4) ? '\'' : '"';
    // Kinds 2 and 3 are both speculative and differ only in the flag's starting value; kind 1
    // alone sets quoted_newline, so the two modes never mix.
    const int kind = (c0 >> 3) & 3;
    run.quoted_newline = kind == 1;
    run.speculative = kind >= 2;
    run.flag_raised = kind == 3;
    if (c0 & 64) run.options.null_token = "x";
    run.end = len;
    if ((c0 & 128) && len > 0) {
        // Starts and ends anywhere, as the general loop's callers may ask.
        run.start = (c1 * 37u) % (len + 1);
        // The + 1 keeps the divisor above zero and lets the chunk reach the end of the text. With
        // 10 bytes and c1 = 5, start is 185 % 11 = 9 and end is 9 + 505 % 2 = 10.
        run.end = run.start + (c1 * 101u) % (len - run.start + 1);
    }
    // A chunk that begins further in does not hold the first line, so the header bit is ignored
    // there.
    run.skip_first_line = run.start == 0 && (c0 & 32);
    // Eight entries to match the three index bits, so some kinds appear twice.
    const CellKind kinds[] = {CellKind::Int,  CellKind::Float,   CellKind::Bool, CellKind::Str,
                              CellKind::Unknown, CellKind::Int, CellKind::Float, CellKind::Str};
    const size_t n_cols = 1 + (c1 & 7);
    for (size_t m = 0; m < n_cols; ++m) {
        // Wraps at the table's end: c1 = 0x33 gives four columns starting at entry 6, that is
        // Float, Str, Int, Float.
        run.types.push_back(kinds[(((c1 >> 3) & 7) + m) % 8]);
    }
    if (c1 & 64) run.row_limit = 3;
    // A single column leaves nothing to share out, so the helper bit is ignored then.
    run.helper = n_cols > 1 && (c1 & 128);

    // Exact size: nothing after the text to read by mistake.
    std::unique_ptr<char[]> held(new char[len]);
    if (len > 0) std::memcpy(held.get(), text.data(), len);

    const auto loops = vorna_test::record_loops();
    bool want_flag = false;
    // The reference runs once and serves all comparisons below; the loop then begins at 1, passing
    // over the table's first entry.
    const WorkerResult want = run.scan(held.get(), len, nullptr, want_flag);
    for (size_t i = 1; i < loops.size(); ++i) {
        bool got_flag = false;
        const WorkerResult got = run.scan(held.get(), len, loops[i].second, got_flag);
        // Checked ahead of the results, and also when the run is partial. In runs that are not
        // speculative both flags stay false.
        std::string diff = got_flag != want_flag ? "give-up flag differs" : "";
        if (diff.empty()) diff = difference(got, want, run.helper && !want.ok);
        if (!diff.empty()) {
            std::ostringstream s;
            s << "chunk [" << run.start << ", " << run.end << ") columns " << n_cols
              << " header " << run.skip_first_line << " quoted_newline " << run.quoted_newline
              << " speculative " << run.speculative << " flag_raised " << run.flag_raised
              << " row_limit " << run.row_limit << " helper " << run.helper << " null_token '"
              << run.options.null_token << "' delimiter " << escaped(std::string(1, run.options.delimiter))
              << " quote " << run.options.quote_char;
            report(loops[i].first, diff, text, s.str());
        }
    }
    // These two checks do not depend on the record loop or the chunk bounds, so they run once per
    // input over the whole text. The splitter check copies its records itself; the scanners get
    // the exact-size buffer directly.
    check_splitters(text, run.options);
    check_byte_scanners(held.get(), len, run.options);
    return 0;
}
