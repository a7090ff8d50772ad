/*
 * Checks how CSV text is cut into chunks for parallel tasks and how column types are guessed from
 * a sample of records. The chunk tests compare plan_chunks with offsets worked out by hand, the
 * vector cut finders with the scalar one on random text, and the plain line-feed plan with the
 * full pass. A line break inside quotes must collapse a plan to one chunk flagged quoted_newline.
 * The type tests build small files, mostly through column_file, and pass them to
 * sample_column_types. Random texts come from fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/cell_kind.h"
#include "csv/chunk_plan.h"
#include "csv/type_sample.h"
#include "record_loops.h"
#include "simd/line_cuts.h"
#include "simd/record_split.h"

namespace {

using vorna::CellKind;
using vorna::ChunkPlan;

// The quote is fixed to a double quote here; an escape of 0 stands for a dialect without an escape
// character.
ChunkPlan plan(const std::string& s, int32_t threads, char escape = 0) {
    return vorna::plan_chunks(s.data(), s.size(), threads, '"', escape);
}

// The step is 1000 / 4 = 250 bytes, and each target lies one step past the previous cut, not at a
// multiple of 250. Target 250 just misses the feed at 249 and takes the one at 259, so the cut is
// 260. The next target is 510, whose feed at 519 gives 520, and then 770 gives 780. A target of
// 500 would have cut at 510 instead.
TEST(ChunkPlan, CutsAfterFirstLineFeedAtOrBeyondEachTarget) {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "abcdefghi\n";  // line feeds at 9, 19, 29, ...
    const ChunkPlan p = plan(s, 4);
    EXPECT_EQ(p.count, 4);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(p.starts, (std::vector<uint64_t>{0, 260, 520, 780}));
    EXPECT_EQ(p.ends, (std::vector<uint64_t>{260, 520, 780, 1000}));
    EXPECT_FALSE(p.quoted_newline);
}

// A plan may hold fewer chunks than threads: few_lines_fewer_chunks asks for 8 from a text with
// three line feeds and gets four, starting at 0, 2, 4 and 6. Offset 6 is the end of the text, so
// that last chunk is empty, and code that walks a plan must accept this.
TEST(ChunkPlan, Table) {
    const struct {
        const char* name;
        std::string text;
        int32_t threads;
        char escape;
        std::vector<uint64_t> starts;
        bool quoted_newline;
    } cases[] = {
        {"one_thread", "a\nb\nc\nd\n", 1, 0, {0}, false},
        {"empty", "", 4, 0, {0}, false},
        {"no_line_feed", std::string(100, 'x'), 4, 0, {0}, false},
        {"few_lines_fewer_chunks", "a\nb\nc\n", 8, 0, {0, 2, 4, 6}, false},
        {"cut_on_the_end_gives_empty_last_chunk", "aaaaaaaaa\naaaaaaaaa\n", 2, 0, {0, 20}, false},
        {"quoted_line_break_in_last_record", "a,b\nc,d\ne,f\ng,h\n\"x\ny\",z\n", 4, 0, {0}, true},
        {"doubled_quote_keeps_quote_open", "a\nb\n\"x\"\"\ny\"\nc\nd\n", 2, 0, {0}, true},
        {"escape_before_line_feed", "a\nb\n\"x\\\ny\"\nc\n", 2, '\\', {0}, true},
        {"escaped_quote_stepped_over",
         "\"a\\\"b\",x\n\"a\\\"b\",x\n\"a\\\"b\",x\n\"a\\\"b\",x\n",
         2,
         '\\',
         {0, 27},
         false},
        {"escaped_quote_without_escape_char", "\"a\\\"b\",x\n\"a\\\"b\",x\n", 2, 0, {0}, true},
        {"escape_outside_quotes_is_plain", "a\\\nb\\\nc\\\nd\\\n", 2, '\\', {0, 9}, false},
        {"escape_equal_to_quote", "\"a\"\"b\"\nc\n\"d\"\ne\n", 2, '"', {0}, true},
        {"cr_is_a_plain_byte", "a\r\nb\r\nc\r\nd\r\n", 2, 0, {0, 9}, false},
    };
    // A new case can be worked out with size / threads as the step. In escaped_quote_stepped_over
    // four 9-byte records make 36 bytes, so the target is 18, the first feed from there is at 26
    // and the second chunk starts at 27.
    for (const auto& c : cases) {
        const ChunkPlan p = plan(c.text, c.threads, c.escape);
        EXPECT_EQ(p.starts, c.starts) << c.name;
        EXPECT_EQ(p.quoted_newline, c.quoted_newline) << c.name;
        // These two checks end the test on failure because the loop below indexes ends by the size
        // of starts.
        ASSERT_EQ(p.count, static_cast<int32_t>(p.starts.size())) << c.name;
        ASSERT_EQ(p.ends.size(), p.starts.size()) << c.name;
        // Written as k + 1 < size so that an empty list cannot wrap size - 1 around. With the
        // check on the last end, it shows that the chunks cover the text without gap or overlap.
        for (size_t k = 0; k + 1 < p.starts.size(); ++k) {
            EXPECT_EQ(p.ends[k], p.starts[k + 1]) << c.name;
        }
        EXPECT_EQ(p.ends.back(), c.text.size()) << c.name;
    }
}

// CSV-like text: mostly plain and quoted fields, with doubled quotes, escape
// pairs and, rarely, a line break inside quotes, so that both outcomes of
// the pass occur.
std::string random_csv(std::mt19937_64& rng, size_t target_len, unsigned quoted_break_odds) {
    std::string s;
    // Whole records are added until the length is reached, so the text can run past target_len. It
    // ends in a line feed whenever target_len is above 0.
    while (s.size() < target_len) {
        const int fields = 1 + static_cast<int>(rng() % 5);
        for (int f = 0; f < fields; ++f) {
            if (f > 0) s += ',';
            const size_t len = rng() % 90;
            if (rng() % 3 == 0) {
                s += '"';
                for (size_t k = 0; k < len; ++k) {
                    const unsigned r = static_cast<unsigned>(rng() % 40);
                    // Values 0 to 3 insert a special, each with one chance in 40. Read without an
                    // escape character, the backslash-quote pair of value 1 holds a lone quote
                    // that flips the quote state, so such texts fall back more often.
                    if (r == 0) s += "\"\"";
                    else if (r == 1) s += "\\\"";
                    else if (r == 2) s += "\\\\";
                    else if (r == 3) s += ',';
                    else s += static_cast<char>('a' + r % 26);
                }
                // The caller's odds set how often a quoted field breaks its line, and so how often
                // a text falls back. They must not be 0, as they are a divisor.
                if (rng() % quoted_break_odds == 0) s += '\n';
                s += '"';
            } else {
                for (size_t k = 0; k < len; ++k) s += static_cast<char>('a' + rng() % 26);
            }
        }
        s += (rng() % 4 == 0) ? "\r\n" : "\n";
        if (rng() % 20 == 0) s += '\n';
    }
    return s;
}

// The availability test is kept as a function, so the processor is asked when a test starts and
// not while the parameters are being registered.
struct CutsVariant {
    const char* name;
    vorna::FindLineCutsFn fn;
    bool (*available)();
};

bool has_avx2() { return vorna_test::runs_variant(vorna::KernelVariant::Avx2); }
bool has_avx512() { return vorna_test::runs_variant(vorna::KernelVariant::Avx512); }

class LineCutVariants : public ::testing::TestWithParam<CutsVariant> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running; calling a variant whose instructions
        // the processor lacks would bring down the whole test program.
        if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " not supported here";
    }
};

TEST_P(LineCutVariants, SameCutsAsByteByBytePass) {
    std::mt19937_64 rng(2024);
    const char escapes[] = {0, '\\', '"'};
    int fallbacks = 0;
    int splits = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        if (round % 4 == 3) {
            // Noise: dense specials, short lengths around block sizes.
            const char alphabet[] = {'a', '"', '\\', '\n', '\r', ','};
            // The length can be 0, so the finders are compared on empty text too.
            s.resize(rng() % 300);
            for (auto& c : s) c = alphabet[rng() % sizeof(alphabet)];
        } else {
            s = random_csv(rng, 1 + rng() % 5000, 50 + static_cast<unsigned>(rng() % 400));
        }
        // Start at an odd address as well: block alignment must not matter.
        const size_t shift = rng() % 3;
        std::string shifted = std::string(shift, '#') + s;
        // This points into shifted, which must stay unchanged until both finders have run.
        const char* data = shifted.data() + shift;
        const int32_t threads = 2 + static_cast<int32_t>(rng() % 7);
        // Every fifth round takes a free step of 1 to 200 bytes; the others divide the text among
        // the threads. The lower bound matters for short noise: 5 bytes over 8 threads would give
        // a step of 0.
        const uint64_t step =
            round % 5 == 0 ? 1 + rng() % 200 : std::max<uint64_t>(1, s.size() / threads);
        const char escape = escapes[rng() % 3];

        // Both buffers start with the same filler, so an entry that the variant fails to write
        // stays 7 and shows up against the scalar result.
        std::vector<uint64_t> want(threads, 7), got(threads, 7);
        const int32_t n_want =
            vorna::find_line_cuts_scalar(data, s.size(), step, threads, '"', escape, want.data());
        const int32_t n_got = GetParam().fn(data, s.size(), step, threads, '"', escape, got.data());
        ASSERT_EQ(n_got, n_want) << "round " << round;
        // Only the entries covered by the returned count are compared. What a finder leaves behind
        // them, or in the buffer after a fallback, may differ.
        if (n_want > 0) {
            want.resize(n_want);
            got.resize(n_want);
            ASSERT_EQ(got, want) << "round " << round;
        }
        fallbacks += n_want == vorna::kQuotedLineBreak;
        splits += n_want > 1;
    }
    // Both outcomes must have been exercised for the comparison to mean much.
    EXPECT_GT(fallbacks, 300);
    EXPECT_GT(splits, 300);
}

// The name generator puts avx2 or avx512 at the end of the test names in place of a bare index.
INSTANTIATE_TEST_SUITE_P(
    Variants, LineCutVariants,
    ::testing::Values(CutsVariant{"avx2", &vorna::find_line_cuts_avx2, &has_avx2},
                      CutsVariant{"avx512", &vorna::find_line_cuts_avx512, &has_avx512}),
    [](const auto& info) { return std::string(info.param.name); });

// The profile builder may start its chunk tasks on the plan from bare
// line-feed searches and let the tasks check every line for an open quote.
// That is sound only if, without an escape character, (a) some line ends in
// an open quote exactly when the full pass falls back, and (b) otherwise both
// plans cut at the same places.
TEST(ChunkPlan, LineFeedPlanAndPerLineQuoteCheckAgreeWithFullPass) {
    std::mt19937_64 rng(77);
    int fallbacks = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string s = random_csv(rng, 1 + rng() % 3000, 20 + static_cast<unsigned>(rng() % 300));
        // Odd rounds keep their escape pairs, whose lone quotes leave many lines open, so they
        // supply many of the fallbacks.
        if (round % 2 == 0) {
            // No escape pairs: they mean something else without an escape byte.
            for (char& c : s)
                if (c == '\\') c = 'b';
        }
        const int32_t threads = 2 + static_cast<int32_t>(rng() % 7);
        const ChunkPlan full = plan(s, threads);
        // Each line is judged as if it began outside quotes. That is right up to the first open
        // line, because the lines before it are closed. Later answers may be wrong, but by then
        // the flag is set and stays set.
        bool open_line = false;
        for (size_t start = 0; start < s.size();) {
            const size_t feed = s.find('\n', start);
            // The text from random_csv ends in a line feed, so no unfinished last line is passed
            // over here.
            if (feed == std::string::npos) break;
            open_line = open_line || vorna::has_open_quote(s.data() + start, feed - start, '"', 0);
            start = feed + 1;
        }
        ASSERT_EQ(open_line, full.quoted_newline) << "round " << round;
        fallbacks += open_line;
        // After a fallback the full plan is one chunk, which leaves no cuts to compare.
        if (full.quoted_newline) continue;
        const ChunkPlan fast = vorna::plan_chunks_at_line_feeds(s.data(), s.size(), threads);
        ASSERT_EQ(fast.starts, full.starts) << "round " << round;
        ASSERT_EQ(fast.ends, full.ends) << "round " << round;
        ASSERT_EQ(fast.count, full.count) << "round " << round;
        ASSERT_FALSE(fast.quoted_newline);
    }
    EXPECT_GT(fallbacks, 200);
    EXPECT_LT(fallbacks, 1800);
}

// ---- Type sample ----

std::vector<CellKind> sample(const std::string& s, size_t n_cols, bool has_header = true,
                            const std::string& null_token = {}) {
    vorna::CsvOptions o;
    o.has_header = has_header;
    o.null_token = null_token;
    return vorna::sample_column_types(s.data(), s.size(), n_cols, o);
}

// A one-column file holding `count` copies of each given cell.
std::string column_file(std::initializer_list<std::pair<const char*, int>> cells) {
    // Cells are written as they stand, without quoting, so a cell can bring its own CR: "1\r"
    // makes a CRLF line. A comma in a cell would start a second field.
    std::string s = "h\n";
    for (const auto& [text, count] : cells)
        for (int i = 0; i < count; ++i) s += std::string(text) + "\n";
    return s;
}

// Dates decide a column as numbers do beside stray texts; with dates not
// read they stay texts.
TEST(TypeSample, DatesWhenRead) {
    // 2024-02-30 is no calendar date and counts as a stray text: 2 of them in 100 still leave
    // Datetime, while 3 texts in 100 give Str. One date beside one number also gives Str, as
    // neither kind outweighs the other.
    const struct {
        std::string file;
        CellKind with_dates;
    } cases[] = {
        {column_file({{"2024-01-31", 5}}), CellKind::Datetime},
        {column_file({{"2024-01-31", 98}, {"2024-02-30", 2}}), CellKind::Datetime},
        {column_file({{"2024-01-31", 97}, {"soon", 3}}), CellKind::Str},
        {column_file({{"2024-01-31 10:00", 1}, {"7", 1}}), CellKind::Str},
        {column_file({{"7", 98}, {"2024-01-31", 2}}), CellKind::Int},
    };
    for (const auto& c : cases) {
        vorna::CsvOptions o;
        // Default options do not read dates, so a column of them is expected to be Str; only the
        // column decided by its numbers keeps its kind.
        EXPECT_EQ(vorna::sample_column_types(c.file.data(), c.file.size(), 1, o)[0],
                  c.with_dates == CellKind::Int ? CellKind::Int : CellKind::Str);
        o.detect_dates = true;
        EXPECT_EQ(vorna::sample_column_types(c.file.data(), c.file.size(), 1, o)[0], c.with_dates)
            << c.file.substr(0, 40);
    }
}

// In a column of 100 cells, 98 numbers decide the type and 97 do not; for bool words 80 are enough
// and 79 are not. Zeros and ones follow their company: with bool words they give Bool, alone they
// give Int. One other number, such as 2 or 2.5, makes the column numeric despite a bool word.
TEST(TypeSample, DecisionTable) {
    const struct {
        const char* name;
        std::string file;
        CellKind kind;
    } cases[] = {
        {"zero_one_with_bool_words",
         column_file({{"1", 2000}, {"0", 2000}, {"true", 500}, {"false", 500}}), CellKind::Bool},
        {"other_int_with_bool", column_file({{"1", 1}, {"2", 1}, {"true", 1}}), CellKind::Int},
        {"float_with_bool", column_file({{"1", 1}, {"2.5", 1}, {"yes", 1}}), CellKind::Float},
        {"bool_and_zero_one_with_float", column_file({{"1", 1}, {"2.5", 1}, {"no", 1}}),
         CellKind::Float},
        {"98_ints_2_texts", column_file({{"7", 98}, {"abc", 2}}), CellKind::Int},
        {"97_ints_3_texts", column_file({{"7", 97}, {"abc", 3}}), CellKind::Str},
        {"ints_floats_and_2_texts", column_file({{"7", 90}, {"1.5", 8}, {"abc", 2}}),
         CellKind::Float},
        {"80_bools_20_texts", column_file({{"yes", 80}, {"abc", 20}}), CellKind::Bool},
        {"79_bools_21_texts", column_file({{"yes", 79}, {"abc", 21}}), CellKind::Str},
        {"only_zero_one", column_file({{"0", 3}, {"1", 3}}), CellKind::Int},
        {"texts", column_file({{"abc", 3}}), CellKind::Str},
        {"all_null", column_file({{"NA", 3}, {"", 2}, {"null", 1}}), CellKind::Unknown},
        {"header_only", "h\n", CellKind::Unknown},
        {"crlf_dropped", column_file({{"1\r", 5}}), CellKind::Int},
        {"cr_cr_lf_keeps_one_cr", column_file({{"1\r\r", 5}}), CellKind::Float},
        {"type_change_after_5000_records", column_file({{"5", 5000}, {"abc", 100}}), CellKind::Int},
        {"blank_lines_are_not_records",
         "h\n" + std::string(100, '\n') + column_file({{"5", 4950}, {"abc", 100}}).substr(2),
         CellKind::Str},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sample(c.file, 1), std::vector<CellKind>{c.kind}) << c.name;
    }
}

TEST(TypeSample, FieldsQuotesAndOptions) {
    // Multi-line quoted record; missing and extra fields.
    const std::string s = "a,b,c\n\"x\ny\",1,2.5\nz,2\nw,3,4,extra\n";
    // Column c sees only 2.5 and 4, since the row z,2 has no third field, and the fourth field of
    // the last row adds no column.
    EXPECT_EQ(sample(s, 3), (std::vector<CellKind>{CellKind::Str, CellKind::Int, CellKind::Float}));
    // The null token is not counted; without it the column is text.
    const std::string t = "a\n1\n-\n2\n";
    EXPECT_EQ(sample(t, 1, true, "-"), std::vector<CellKind>{CellKind::Int});
    // Here the dash is one text in three cells, too many for the numbers to decide.
    EXPECT_EQ(sample(t, 1, true), std::vector<CellKind>{CellKind::Str});
    // Without a header the first line is data, byte-order mark included.
    EXPECT_EQ(sample("\xEF\xBB\xBF" "1\n", 1, false), std::vector<CellKind>{CellKind::Str});
    // The same line without the mark is Int, so the mark's bytes alone turned the cell above into
    // text.
    EXPECT_EQ(sample("1\n", 1, false), std::vector<CellKind>{CellKind::Int});
    EXPECT_EQ(sample("", 2), std::vector<CellKind>(2, CellKind::Unknown));
}

// The quote opened in the second field is never closed, so the record grows by 100-byte lines past
// the limit. Column a holds a readable 1 and still comes back Unknown: the whole sample is
// dropped, not just the long column.
TEST(TypeSample, RecordBeyond64MiBAbandonsTheSample) {
    std::string s = "a,b\n1,\"";
    const std::string line(99, 'x');
    while (s.size() <= vorna::kMaxRecordBytes + 200) (s += line) += '\n';
    EXPECT_EQ(sample(s, 2), std::vector<CellKind>(2, CellKind::Unknown));
    // The same text closed just under the limit is sampled normally.
    std::string ok = "a,b\n1,\"";
    while (ok.size() + 100 < vorna::kMaxRecordBytes) (ok += line) += '\n';
    // The loop leaves at most kMaxRecordBytes - 1 bytes. Without the 4 header bytes and with the
    // closing quote, the record is at most kMaxRecordBytes - 4.
    ok += "\"\n";
    EXPECT_EQ(sample(ok, 2), (std::vector<CellKind>{CellKind::Int, CellKind::Str}));
}

}  // namespace
