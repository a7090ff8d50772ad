/*
 * Runs ProfileBuilder over small generated tables and checks the resulting profile, the exact
 * error texts and the lines written to standard error. Each file is written into a scratch
 * directory, built through a helper that captures standard error, and compared with values worked
 * out while the text was generated. The number of chunks is not in the profile, so tests read it
 * from the timing line, which appears once VORNA_VERBOSE is set; an EnvVar has to be alive before
 * such a build starts. Environment and capture belong to the whole process, so captured builds run
 * one after another. Two tests skip the files and call the chunk-result functions directly with
 * hand-made worker results.
 */
#include "csv/profile_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "csv/worker_result.h"
#include "scratch_files.h"
#include "special_files.h"

using vorna::CsvOptions;
using vorna::DatasetProfile;
using vorna::ProfileBuilder;
using vorna_test::ScratchDir;

namespace {

// Sets an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value, 1);
    }
    // Puts back the earlier state exactly: a variable that was set gets its old text, even an
    // empty one, and a variable that was absent is removed again.
    ~EnvVar() {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::string old_;
    // Tells a variable that was set to an empty string from one that was not set; old_ is empty in
    // both cases. The difference matters because an empty VORNA_VERBOSE still turns the timing
    // line on.
    bool had_ = false;
};

struct BuildRun {
    DatasetProfile profile;
    std::string err;  // everything written to standard error
};

// Runs one build with standard error captured and returns the profile together with the captured
// text. An exception from the build reaches the caller, but whatever was printed before it is
// dropped.
BuildRun build(const std::string& path, CsvOptions options = {}, bool is_sampled = false,
          long sample_size = 0, bool correlate = false) {
    // Constructed before the capture starts, so an exception from the constructor leaves no
    // capture open.
    ProfileBuilder b(path, std::move(options));
    testing::internal::CaptureStderr();
    BuildRun run;
    try {
        run.profile = b.build(is_sampled, sample_size, correlate);
    } catch (...) {
        // GoogleTest allows one capture of standard error at a time, so it must be closed on this
        // path too; otherwise the next build in the process would abort.
        testing::internal::GetCapturedStderr();
        throw;
    }
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// Returns the message of the std::runtime_error a build throws, or an empty string when the build
// succeeds. Exceptions of other types pass through and fail the test.
std::string build_error(const std::string& path, CsvOptions options = {}) {
    try {
        build(path, std::move(options));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Chunk count from the VORNA_VERBOSE timing line; -1 when there is none.
int timing_threads(const std::string& err) {
    // Built once, on the first call. regex_search finds the line among other output, so skip
    // notices before or after it do no harm.
    static const std::regex line(
        R"(\[vorna info\] Profiler timing: (\d+) threads processed chunks in \d+\.\d ms \| Merge took \d+\.\d ms\n)");
    std::smatch m;
    return std::regex_search(err, m, line) ? std::stoi(m[1]) : -1;
}

// The report without the fields that legitimately differ between two runs
// over the same table.
std::string report_body(DatasetProfile p) {
    // The profile was taken by value, so clearing these fields leaves the caller's copy untouched.
    p.file_path.clear();
    p.file_name.clear();
    p.scan_time_ms = 0;
    return p.to_json(2);
}

// A header line "a" and short rows, exactly `size` bytes long.
std::string file_of_size(size_t size) {
    // The size must be at least 3, since the subtractions below are unsigned and would wrap for
    // less. The loop stops with 2 to 4 bytes left, which the last row fills with one to three
    // sevens and a newline. For 16383, 16381 bytes follow the header: 5459 rows of "10" take 16377
    // and "777" with its newline takes the last 4.
    std::string s = "a\n";
    while (size - s.size() > 4) s += "10\n";
    s += std::string(size - s.size() - 1, '7') + "\n";
    return s;
}

// UTF-8 (valid input only) to UTF-16 bytes with a byte-order mark.
std::string to_utf16(const std::string& utf8, bool big_endian) {
    std::string out;
    // Writes one 16-bit unit in the chosen byte order. Values above 0xFFFF must be split by the
    // caller, as only two bytes are kept.
    auto put = [&](uint32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    };
    // The mark goes through the same function as the text, so it comes out as FF FE for little
    // endian and FE FF for big endian.
    put(0xFEFF);
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        int len;
        // The lead byte gives the sequence length and the top bits of the code point; each
        // following byte adds six more. For the bytes E2 82 AC, 0xE2 & 0x0F is 2, then 0x82, then
        // 0x20AC, the euro sign.
        if (b < 0x80) cp = b, len = 1;
        else if (b < 0xE0) cp = b & 0x1F, len = 2;
        else if (b < 0xF0) cp = b & 0x0F, len = 3;
        else cp = b & 0x07, len = 4;
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(len);
        // Code points past 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // top ten bits are 0x3D and its low ten 0x200, which gives D83D DE00.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

// id,name,score,flag rows with nulls, non-ASCII text and a quoted comma.
std::string mixed_table(int rows, bool header = true) {
    std::string s = header ? "id,name,score,flag\n" : "";
    const char* names[] = {"caf\xc3\xa9", "\xe2\x82\xac" "uro", "\"a,b\"", "plain",
                           "\xf0\x9f\x98\x80"};
    for (int i = 0; i < rows; ++i) {
        s += std::to_string(i) + ",";
        s += names[i % 5];
        s += ",";
        // Row 0 and every ninth row after it leave the score empty, so a null already appears in
        // the first data row.
        if (i % 9 != 0) s += std::to_string(i * 0.25 + 1);
        s += ",";
        s += (i % 3 == 0) ? "true" : "false";
        s += "\n";
    }
    return s;
}

}  // namespace

// With no rows there is no value to type a column by, so every column reports "unknown", yet the
// names and the column count still come from the header.
TEST(ProfileBuilder, HeaderOnlyFile) {
    ScratchDir dir;
    const std::string path = dir.write("h.csv", "a,b,c\n");
    ProfileBuilder b(path, CsvOptions{});
    std::vector<int64_t> calls;
    b.progress = [&](int64_t rows) { calls.push_back(rows); };
    const DatasetProfile p = b.build(false, 0, false);

    EXPECT_EQ(p.file_path, path);
    EXPECT_EQ(p.file_name, "h.csv");
    EXPECT_EQ(p.num_rows, 0);
    EXPECT_EQ(p.num_cols, 3);
    ASSERT_EQ(p.columns.size(), 3u);
    for (const auto& c : p.columns) EXPECT_EQ(c.type_str, "unknown") << c.name;
    EXPECT_EQ(p.columns[2].name, "c");
    EXPECT_EQ(p.total_cells, 0);
    // Zero cells must give a plain 0 here: a percentage computed as 0 / 0 would be NaN, which
    // compares unequal to everything.
    EXPECT_EQ(p.overall_null_pct, 0);
    EXPECT_FALSE(p.correlation_skipped);
    EXPECT_TRUE(p.correlations.empty());
    // The callback fires once even for an empty table, with a row count of 0.
    EXPECT_EQ(calls, std::vector<int64_t>{0});
}

TEST(ProfileBuilder, FailuresCarryTheirExactMessages) {
    ScratchDir dir;
    CsvOptions no_header;
    no_header.has_header = false;
    const std::string empty = dir.write("empty.csv", "");
    EXPECT_EQ(build_error(empty, no_header), "[vorna] No columns found in: " + empty);
    // The probe's messages pass through unchanged.
    EXPECT_EQ(build_error(empty), "[vorna] Failed to read header from: " + empty + " at line 1");
    const std::string missing = dir.path("missing.csv");
    EXPECT_EQ(build_error(missing), "Cannot open file: '" + missing +
                                        "'\nCheck: file exists, readable permissions, valid path");
}

// A FIFO without a writer once hung the build in open for good, and /proc
// files were reported as having no header; both are refused up front, with
// and without a header row.
TEST(ProfileBuilder, RefusesWhatCannotBeMappedBeforeOpeningIt) {
    ScratchDir dir;
    const std::string fifo = dir.path("fifo.csv");
    ASSERT_TRUE(vorna_test::make_fifo(fifo));
    CsvOptions no_header;
    no_header.has_header = false;
    for (const CsvOptions& options : {CsvOptions{}, no_header}) {
        // Opening a FIFO for reading waits until a writer appears, so this call goes through
        // unless_blocked. Opening a /proc file returns at once, and the next check can run
        // directly.
        EXPECT_EQ(vorna_test::unless_blocked([&] { return build_error(fifo, options); }, fifo),
                  "[vorna] Not a regular file (a pipe): " + fifo);
        EXPECT_EQ(build_error("/proc/self/status", options),
                  "[vorna] Not a regular file (size unknown, e.g. a /proc file): /proc/self/status");
    }
}

// The failed result with the lowest index decides the message. Its own error text is used if it
// has one; an empty text falls back to the sentence with the index, counted from 0, so the second
// result is "worker thread 1".
TEST(ProfileBuilder, FirstFailedChunkNamesTheFailure) {
    const std::string prefix = "ProfileBuilder::build: ";
    const std::string silent =
        " failed to open its chunk of the file \xe2\x80\x94 aborting to avoid producing "
        "incorrect statistics from partial data.";
    struct Case {
        std::vector<std::pair<bool, std::string>> results;  // ok, error
        std::string message;                                 // "" for none
    };
    const Case cases[] = {
        {{{true, ""}, {true, ""}}, ""},
        {{{true, ""}, {false, ""}, {false, "second"}, {true, ""}}, prefix + "worker thread 1" + silent},
        {{{true, ""}, {false, "too long"}, {false, ""}}, prefix + "too long"},
        {{{false, ""}}, prefix + "worker thread 0" + silent},
        // Out of memory is said as such, never as a chunk that failed to open.
        {{{true, ""}, {false, "oom"}, {false, ""}},
         "[vorna] not enough memory for correlation pairs of f.csv: 7 columns"},
    };
    for (const Case& c : cases) {
        std::vector<vorna::WorkerResult> results(c.results.size());
        for (size_t k = 0; k < results.size(); ++k) {
            results[k].ok = c.results[k].first;
            results[k].error = c.results[k].second;
            // "oom" is only a marker in the table above. It becomes an empty error with
            // out_of_memory_for set, the same empty text as a silent failure, so the expected
            // message can only come from the extra field.
            if (results[k].error == "oom") {
                results[k].error.clear();
                results[k].out_of_memory_for = "correlation pairs";
            }
        }
        // Stays empty when nothing is thrown, which is what the case with two good results
        // expects.
        std::string message;
        try {
            vorna::check_chunk_results(results, "f.csv", 7);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST(ProfileBuilder, GeneratedNamesFollowTheFirstRecord) {
    ScratchDir dir;
    CsvOptions o;
    o.has_header = false;
    // A quoted delimiter in the first record once made a third name, and
    // every row of two fields malformed.
    BuildRun run = build(dir.write("q.csv", "1,\"x,y\"\n4,5\n7,8\n"), o);
    ASSERT_EQ(run.profile.columns.size(), 2u);
    EXPECT_EQ(run.profile.columns[1].name, "col_1");
    EXPECT_EQ(run.profile.num_rows, 3);
    // 1 + 4 + 7 = 12: the first line counts as data as well as fixing the number of columns.
    EXPECT_EQ(run.profile.columns[0].exact_int_sum, 12);

    // A UTF-8 mark is not part of the first record; the delimiter is the
    // configured one.
    o.delimiter = ';';
    // The literal is split because a hex escape takes in every hex digit that follows; written
    // together, the 1 would become part of the last escape.
    run = build(dir.write("m.csv", "\xEF\xBB\xBF" "1;2\r\n3;4\r\n"), o);
    ASSERT_EQ(run.profile.columns.size(), 2u);
    EXPECT_EQ(run.profile.columns[1].name, "col_1");
    EXPECT_EQ(run.profile.num_rows, 2);
    // The lines end in CR LF, so the int type also shows that the carriage return is not taken as
    // part of the last field.
    EXPECT_EQ(run.profile.columns[1].type_str, "int");
}

TEST(ProfileBuilder, FileNameIsThePartAfterTheLastSeparator) {
    ScratchDir dir;
    // On Linux a backslash is an ordinary file-name byte, which lets the
    // rule for Windows-style paths be seen here.
    const std::string path = dir.write("a\\b.csv", "x\n1\n");
    // The path ends in "/a\b.csv", a single file name on Linux, but the name is cut after the
    // backslash as well as after a slash.
    EXPECT_EQ(build(path).profile.file_name, "b.csv");
}

TEST(ProfileBuilder, SmallFilesRunOnOneThread) {
    ScratchDir dir;
    // An empty value is enough: the timing line depends on the variable being set, not on its
    // text.
    EnvVar verbose("VORNA_VERBOSE", "");
    // 16383 bytes is the largest file that stays on one thread by default; one byte more and the
    // build splits.
    const std::string small = dir.write("small.csv", file_of_size(16383));
    BuildRun run = build(small);
    EXPECT_EQ(timing_threads(run.err), 1) << run.err;
    // 2 bytes are the header and 4 the last row, leaving 16377 / 3 = 5459 rows of three bytes,
    // plus the last one: 5460.
    EXPECT_EQ(run.profile.num_rows, static_cast<int64_t>((16383 - 2 - 4) / 3 + 1));

    // The standard lets this return 0 when the count is unknown, which the test for less than 2
    // also covers. The one-thread half has been checked by then.
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw < 2) GTEST_SKIP() << "one hardware thread: no split to see";
    run = build(dir.write("split.csv", file_of_size(16384)));
    EXPECT_EQ(timing_threads(run.err), static_cast<int>(std::min(hw, 8u))) << run.err;
}

// The chunk count a caller forces, through the member or VORNA_THREADS,
// holds even for a small file (the member was once shadowed by a local and
// read uninitialised); the member wins over the variable; 0 leaves the
// choice to the file size; above 8 is 8.
TEST(ProfileBuilder, ForcedChunkCountIsTheOneUsed) {
    ScratchDir dir;
    EnvVar verbose("VORNA_VERBOSE", "1");
    const std::string text = file_of_size(4000);
    const std::string path = dir.write("small.csv", text);
    const auto rows = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n') - 1);
    const struct {
        int32_t member;
        const char* env;  // null: unset
        int chunks;
    } cases[] = {
        {4, nullptr, 4}, {3, nullptr, 3}, {1, nullptr, 1}, {0, nullptr, 1},
        {12, nullptr, 8}, {0, "4", 4}, {2, "5", 2},
    };
    for (const auto& c : cases) {
        // The variable is set only for cases that name a value, and it is restored at the end of
        // each round, so no case sees the setting of the one before.
        std::optional<EnvVar> env;
        if (c.env != nullptr) env.emplace("VORNA_THREADS", c.env);
        ProfileBuilder b(path, {});
        b.threads = c.member;
        // The capture is written out here because build() creates its own ProfileBuilder and gives
        // no way to set the threads member.
        testing::internal::CaptureStderr();
        const DatasetProfile p = b.build(false, 0, false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(timing_threads(err), c.chunks)
            << "member " << c.member << " VORNA_THREADS " << (c.env ? c.env : "unset") << "\n"
            << err;
        EXPECT_EQ(p.num_rows, rows);
    }
}

TEST(ProfileBuilder, TimingLineOnlyWhenVerbose) {
    ScratchDir dir;
    const std::string path = dir.write("t.csv", "a\n1\n");
    // Needs VORNA_VERBOSE to be unset in the environment the tests are started from.
    EXPECT_EQ(build(path).err, "");
    EnvVar verbose("VORNA_VERBOSE", "0");
    EXPECT_EQ(timing_threads(build(path).err), 1);
}

// The expected figures are gathered while the text is written, over the whole table, so a result
// that came from one chunk, or from chunks combined wrongly, does not match them.
TEST(ProfileBuilder, ChunkResultsAreMergedIntoOneProfile) {
    ScratchDir dir;
    EnvVar verbose("VORNA_VERBOSE", "1");
    const int rows = 20000;
    std::string text = "a,b,c\n";
    double sum = 0;
    int64_t valid = 0;
    std::vector<double> xs, ys;  // rows where both a and b are present
    for (int i = 0; i < rows; ++i) {
        // b follows a loosely, so a chunk alone gives another coefficient.
        const int b = i + (i * 7919 % 1000) * 10;
        // Every tenth row, starting with row 0, leaves a empty. That makes 2000 nulls, moves the
        // minimum from 0 to 1, and keeps the row out of the pairs as well.
        if (i % 10 != 0) {
            text += std::to_string(i);
            sum += i;
            ++valid;
            xs.push_back(i);
            ys.push_back(b);
        }
        text += "," + std::to_string(b) + ",s" + std::to_string(i % 7) + "\n";
    }
    // The reference coefficient takes two passes, first the means and then the centred sums, and
    // uses only rows where both values exist. The null rows of a must therefore not add their b to
    // the means.
    double mx = 0, my = 0;
    for (size_t k = 0; k < xs.size(); ++k) mx += xs[k], my += ys[k];
    mx /= static_cast<double>(xs.size());
    my /= static_cast<double>(xs.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t k = 0; k < xs.size(); ++k) {
        sxy += (xs[k] - mx) * (ys[k] - my);
        sxx += (xs[k] - mx) * (xs[k] - mx);
        syy += (ys[k] - my) * (ys[k] - my);
    }
    const double r = sxy / std::sqrt(sxx * syy);
    // Checks the generated data before the profile: if a change to the formula for b loosened its
    // link to a, the test stops here.
    ASSERT_GE(std::fabs(r), 0.5);
    const std::string path = dir.write("m.csv", text);
    ProfileBuilder b(path, CsvOptions{});
    std::vector<int64_t> calls;
    b.progress = [&](int64_t r) { calls.push_back(r); };
    testing::internal::CaptureStderr();
    const DatasetProfile p = b.build(false, 0, false);
    const std::string err = testing::internal::GetCapturedStderr();
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(timing_threads(err), 1) << err;
    }

    // Progress is reported once with the total, not once per chunk.
    EXPECT_EQ(calls, std::vector<int64_t>{rows});
    EXPECT_EQ(p.num_rows, rows);
    ASSERT_EQ(p.columns.size(), 3u);
    const auto& a = p.columns[0];
    EXPECT_EQ(a.type_str, "int");
    EXPECT_EQ(a.total_count, rows);
    EXPECT_EQ(a.null_count, rows / 10);
    EXPECT_EQ(a.valid_count, valid);
    // The tolerance is 2e-5 for a mean of 10000, which leaves room for rounding when the values
    // are summed in another order.
    EXPECT_NEAR(a.mean, sum / static_cast<double>(valid), 1e-9 * rows);
    EXPECT_EQ(a.val_min, 1);
    EXPECT_EQ(a.val_max, rows - 1);
    EXPECT_EQ(p.columns[1].valid_count, rows);
    // Each chunk meets all seven texts, so adding up the chunks' distinct counts would give a
    // multiple of 7; the merge has to recognise equal values.
    EXPECT_EQ(p.columns[2].unique_exact, 7);
    EXPECT_EQ(p.total_null_cells, rows / 10);
    EXPECT_EQ(p.total_cells, 3 * rows);
    // Column c is text, so a and b form the only pair.
    ASSERT_EQ(p.correlations.size(), 1u);
    EXPECT_EQ(p.correlations[0].col_a, "a");
    EXPECT_EQ(p.correlations[0].col_b, "b");
    EXPECT_NEAR(p.correlations[0].r, r, 1e-9);
}

// The sample size is divided by the number of chunks in whole numbers, and each chunk stops at its
// share. With 8 chunks a sample of 10 gives one row each, 8 in all. A sample of 3 gives a share of
// 0, which means no limit, and all 2000 rows are read.
TEST(ProfileBuilder, RowLimitIsTheSampleSizeSharedOverChunks) {
    ScratchDir dir;
    EnvVar verbose("VORNA_VERBOSE", "1");
    std::string text = "a,b\n";
    const int rows = 2000;
    for (int i = 0; i < rows; ++i) text += std::to_string(i) + ",xxxxxxxxxxxx\n";
    const std::string path = dir.write("s.csv", text);
    for (long sample : {10L, 3L, 0L}) {
        const BuildRun run = build(path, CsvOptions{}, true, sample);
        const int n = timing_threads(run.err);
        // Also protects the division below, since the helper returns -1 when the timing line is
        // absent.
        ASSERT_GT(n, 0) << run.err;
        const long limit = sample / n;
        EXPECT_EQ(run.profile.num_rows, limit > 0 ? n * limit : rows) << sample << " / " << n;
        EXPECT_TRUE(run.profile.is_sampled);
    }
    // Without is_sampled the sample size has no effect.
    EXPECT_EQ(build(path, CsvOptions{}, false, 10).profile.num_rows, rows);
}

TEST(ProfileBuilder, Utf16FilesProfileLikeTheirUtf8Form) {
    ScratchDir dir;
    EnvVar verbose("VORNA_VERBOSE", "1");
    CsvOptions no_header;
    no_header.has_header = false;
    struct Case {
        std::string name;
        std::string utf8;
        CsvOptions options;
    };
    const Case cases[] = {
        {"small", mixed_table(500), {}},  // under 16384 bytes as UTF-8, over as UTF-16
        {"large", mixed_table(6000), {}},  // several chunks
        {"no_header", mixed_table(500, false), no_header},
    };
    for (const Case& c : cases) {
        const BuildRun plain = build(dir.write(c.name + ".csv", c.utf8), c.options);
        for (bool big_endian : {false, true}) {
            const std::string wide = to_utf16(c.utf8, big_endian);
            const BuildRun decoded = build(dir.write(c.name + (big_endian ? ".be" : ".le"), wide),
                                      c.options);
            SCOPED_TRACE(c.name + (big_endian ? " BE" : " LE"));
            EXPECT_EQ(report_body(decoded.profile), report_body(plain.profile));
            // The split has to follow the size of the decoded text, not of the file: the small
            // table passes 16384 bytes only as UTF-16 and must still use as many chunks as its
            // UTF-8 form.
            EXPECT_EQ(timing_threads(decoded.err), timing_threads(plain.err));
            // Keeps two equally empty reports from passing as a match.
            EXPECT_GT(decoded.profile.num_rows, 0);
        }
    }
}

TEST(ProfileBuilder, WideTablesSkipCorrelationUnlessAsked) {
    ScratchDir dir;
    // Makes three rows in which numeric column c holds r * (c + 1), so every numeric column is a
    // multiple of the first and each pair has a defined coefficient. Text columns come after the
    // numeric ones.
    auto table = [](int numeric, int text_cols) {
        std::string s;
        for (int c = 0; c < numeric + text_cols; ++c) s += (c ? ",c" : "c") + std::to_string(c);
        s += "\n";
        for (int r = 1; r <= 3; ++r) {
            for (int c = 0; c < numeric + text_cols; ++c) {
                s += c ? "," : "";
                s += c < numeric ? std::to_string(r * (c + 1)) : "t" + std::to_string(r);
            }
            s += "\n";
        }
        return s;
    };
    const std::string wide = dir.write("wide.csv", table(51, 0));
    const std::string threshold =
        "[vorna info] 51 numeric columns exceeds threshold (50). Skipping correlation. Pass "
        "correlate=True to force.\n";
    const std::string pre_skip =
        "[vorna info] 51 numeric columns: pre-skipping correlation (too wide). Pass "
        "correlate=True to force.\n";

    BuildRun run = build(wide);
    EXPECT_TRUE(run.profile.correlation_skipped);
    EXPECT_TRUE(run.profile.correlations.empty());
    // The whole output is compared, so this also needs VORNA_VERBOSE to be unset outside the test.
    EXPECT_EQ(run.err, threshold);
    {
        EnvVar verbose("VORNA_VERBOSE", "1");
        run = build(wide);
        // Position 0 means the early notice is the first thing printed; the threshold notice
        // follows further on.
        EXPECT_EQ(run.err.find(pre_skip), 0u) << run.err;
        EXPECT_NE(run.err.find(threshold), std::string::npos) << run.err;
    }

    // With correlate set, all 51 * 50 / 2 = 1275 pairs are computed and neither notice is printed.
    run = build(wide, CsvOptions{}, false, 0, true);
    EXPECT_FALSE(run.profile.correlation_skipped);
    EXPECT_EQ(run.profile.correlations.size(), 51u * 50 / 2);
    EXPECT_EQ(run.err, "");

    // 60 columns in all, but only the 50 numeric ones count towards the limit, and 50 itself is
    // still allowed: 50 * 49 / 2 = 1225 pairs.
    run = build(dir.write("fifty.csv", table(50, 10)));
    EXPECT_FALSE(run.profile.correlation_skipped);
    EXPECT_EQ(run.profile.correlations.size(), 50u * 49 / 2);
}

TEST(ProfileBuilder, BuildsOnSeveralThreadsAreIndependent) {
    ScratchDir dir;
    const std::string first = dir.write("one.csv", mixed_table(3000));
    const std::string second = dir.write("two.csv", "x,y\n1,2\n3,5\n8,13\n");
    // The references are built one after the other, before any thread starts.
    const std::string expect_first = report_body(build(first).profile);
    const std::string expect_second = report_body(build(second).profile);

    // Each thread writes only its own string, and both are read after the joins. The threads use
    // ProfileBuilder directly because the build() helper captures standard error for the whole
    // process and cannot run twice at once.
    std::string got_first, got_second;
    std::thread t1([&] {
        for (int i = 0; i < 5; ++i) got_first = report_body(ProfileBuilder(first, {}).build(false, 0, false));
    });
    std::thread t2([&] {
        for (int i = 0; i < 5; ++i) got_second = report_body(ProfileBuilder(second, {}).build(false, 0, false));
    });
    t1.join();
    t2.join();
    EXPECT_EQ(got_first, expect_first);
    EXPECT_EQ(got_second, expect_second);
}

namespace {

TEST(ProfileBuilder, UndecidedColumnTakesTheKindOfItsFirstValueWhateverTheChunks) {
    // The sample sees only nulls in `late`; of four chunks the third meets
    // 7 first (int) and the fourth 2.5 (float). One chunk types the column
    // int and counts every 2.5 as a mismatch; so must four.
    ScratchDir dir;
    std::string text = "id,late\n";
    // The byte counts decide what each chunk meets. The null rows end near byte 38900 of about
    // 72900, so the third quarter starts among them and runs into the 7s, while the fourth starts
    // among the 2.5s. Changing the row counts can move these borders and empty the test of its
    // point.
    int row = 0;
    for (; row < 5000; ++row) text += std::to_string(row) + ",NA\n";
    for (; row < 6000; ++row) text += std::to_string(row) + ",7\n";
    for (; row < 9000; ++row) text += std::to_string(row) + ",2.5\n";
    const std::string path = dir.write("late.csv", text);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        EnvVar verbose("VORNA_VERBOSE", "");
        ProfileBuilder b(path, CsvOptions{});
        b.threads = threads;
        testing::internal::CaptureStderr();
        const DatasetProfile p = b.build(false, 0, false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(timing_threads(err), threads) << err;
        const auto& late = p.columns.at(1);
        EXPECT_EQ(late.type_str, "int");
        // The three counts cover all 9000 rows: 1000 sevens, 3000 mismatches and 5000 nulls.
        // Mismatches count neither as valid nor as null, and they stay out of the sum, 1000 * 7.
        EXPECT_EQ(late.valid_count, 1000);
        EXPECT_EQ(late.type_mismatch_count, 3000);
        EXPECT_EQ(late.null_count, 5000);
        EXPECT_TRUE(late.is_pure_int64);
        EXPECT_EQ(late.exact_int_sum, 7000);
    }
}

TEST(ProfileBuilder, UndecidedColumnsSettleOnTheFirstChunkWithAValue) {
    using vorna::WorkerResult;
    using K = vorna::CellKind;
    constexpr K U = K::Unknown, I = K::Int, F = K::Float, S = K::Str;
    // Only the column kinds are filled in; both functions under test are given nothing else to
    // decide by.
    auto result = [](std::vector<K> kinds) {
        WorkerResult r;
        r.accumulators.resize(kinds.size());
        for (size_t c = 0; c < kinds.size(); ++c) r.accumulators[c].type = kinds[c];
        return r;
    };
    // Column 0 was sampled (kept), 1 and 2 were not.
    const std::vector<K> sampled = {S, U, U};
    std::vector<WorkerResult> results;
    results.push_back(result({S, U, U}));
    results.push_back(result({S, F, U}));
    results.push_back(result({S, I, U}));
    results.push_back(result({S, F, I}));
    const std::vector<K> settled = vorna::settle_untyped_columns(sampled, results);
    // Reading down the chunks, column 1 is F, I, F after an undecided chunk and settles on F;
    // column 2 has no value until the last chunk, which makes it I.
    EXPECT_EQ(settled, (std::vector<K>{S, F, I}));
    EXPECT_EQ(vorna::chunks_typed_otherwise(sampled, settled, results),
              std::vector<int32_t>{2});
}


// A header and `rows` rows of `n_cols` columns; cell(r, c) gives each cell.
template <class Cell>
std::string table(size_t n_cols, size_t rows, Cell cell) {
    std::string s;
    for (size_t c = 0; c < n_cols; ++c) s += (c ? ",c" : "c") + std::to_string(c);
    s += "\n";
    for (size_t r = 0; r < rows; ++r) {
        // The cell function has to return std::string: the separator is a plain literal, and
        // adding two literals would not compile.
        for (size_t c = 0; c < n_cols; ++c) s += (c ? "," : "") + cell(r, c);
        s += "\n";
    }
    return s;
}

BuildRun build_with_pair_limit(const std::string& path, uint64_t limit, bool correlate) {
    ProfileBuilder b(path, CsvOptions{});
    b.pair_memory_limit = limit;
    testing::internal::CaptureStderr();
    BuildRun run;
    run.profile = b.build(false, 0, correlate);
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

}  // namespace

TEST(ProfileBuilder, PairRecordsOnlyForColumnsThatCanHoldNumbers) {
    ScratchDir dir;
    // The count in front is left out, so the text table can be checked for the notice with any
    // number of columns.
    const std::string skipped_line = "columns may hold numbers: their correlation pairs need";
    // 2000 text columns: no pair records at all, so even a budget of one
    // byte skips nothing.
    const std::string text = dir.write("text.csv", table(2000, 3, [](size_t r, size_t c) {
        return "t" + std::to_string(r * 7 + c % 5);
    }));
    BuildRun run = build_with_pair_limit(text, 1, true);
    EXPECT_EQ(run.profile.num_cols, 2000);
    EXPECT_FALSE(run.profile.correlation_skipped);
    EXPECT_EQ(run.err.find(skipped_line), std::string::npos) << run.err;

    // 2000 integer columns with correlate: 1999000 pairs per chunk do not fit
    // in 1 MiB, so correlation is skipped and said so, the profile is whole.
    const std::string ints = dir.write("ints.csv", table(2000, 3, [](size_t r, size_t c) {
        return std::to_string(r * (c + 1));
    }));
    // Correlate is on, so the width limit cannot be the cause of the skip. 2000 * 1999 / 2 =
    // 1999000 pairs would have about half a byte each in 1 MiB.
    run = build_with_pair_limit(ints, 1 << 20, true);
    EXPECT_EQ(run.profile.num_rows, 3);
    EXPECT_EQ(run.profile.columns.at(1999).type_str, "int");
    EXPECT_TRUE(run.profile.correlation_skipped);
    EXPECT_TRUE(run.profile.correlations.empty());
    EXPECT_NE(run.err.find("[vorna info] 2000 " + skipped_line), std::string::npos) << run.err;

    // Text columns between numeric ones: the pairs of the numeric columns
    // are found where they sit (c3 holds one number, so its pairs have one
    // row each and are not reported).
    const std::string mixed = dir.write(
        "mixed.csv", table(5, 6, [](size_t r, size_t c) -> std::string {
            // Columns 0, 2 and 4 are linear in the square of the row, so each pair correlates
            // perfectly. The extra -1 in column 4 keeps the minus sign in row 0: the cell reads
            // "-1.5", where a plain -x would give "0.5" and break the line.
            const int64_t x = static_cast<int64_t>(r * r);
            switch (c) {
                case 0: return std::to_string(x);
                case 1: return "s" + std::to_string(r);
                case 2: return std::to_string(2 * x + 1);
                case 3: return r < 5 ? "" : "4";
                default: return std::to_string(-x - 1) + ".5";  // -(x + 1.5)
            }
        }));
    // A limit of 0 does not mean a budget of nothing: the pairs are still computed.
    run = build_with_pair_limit(mixed, 0, true);
    ASSERT_EQ(run.profile.correlations.size(), 3u);
    std::vector<std::string> seen;
    for (const auto& c : run.profile.correlations) {
        seen.push_back(c.col_a + "~" + c.col_b);
        // Column 4 falls as the others rise, so two of the three coefficients are -1 and the check
        // goes by size only.
        EXPECT_NEAR(std::fabs(c.r), 1.0, 1e-12);
    }
    // Sorted so that the test does not depend on the order in which pairs are reported.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"c0~c2", "c0~c4", "c2~c4"}));
}
