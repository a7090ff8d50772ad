// The escape-free vector record loops against the general loop: the same
// chunk task run through each must leave the same WorkerResult, bit for bit,
// and the same give-up flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/cell_kind.h"
#include "csv/chunk_scanner.h"
#include "record_loops.h"

namespace {

using vorna::CellKind;
using vorna::ColumnAccumulator;
using vorna::WorkerResult;

struct Dialect {
    char delimiter, quote;
};

// Random CSV texts made of the cases the loops must agree on: quoted
// wholes holding delimiters, line feeds and CRs; doubled quotes; quotes
// mid-field and text after a closing quote; lone quotes; CRLF, CR CR LF,
// lone CR lines and blank lines; rows a field short or long; fields long
// enough to cross 64-byte blocks; and now and then bytes of pure noise.
// Half the texts keep every line break out of quotes (no lone quotes, no
// noise), so that speculative chunks get past their first lines.
class CsvMaker {
public:
    CsvMaker(uint64_t seed, Dialect d) : rng_(seed), d_(d) {
        breaks_ = below(2) == 0;
        const size_t odd_every[] = {2, 10, 60, 1000000};
        odd_every_ = odd_every[below(4)];
    }

    size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }

    std::string text(size_t n_cols) {
        std::string out;
        const bool many = below(8) == 0;  // enough rows to fill row blocks
        const size_t lines = many ? 65 + below(200) : below(14);
        for (size_t i = 0; i < lines; ++i) {
            const size_t kind = below(100);
            if (kind < 4) {
                // blank line
            } else if (kind < 7) {
                out += '\r';
            } else {
                size_t fields = n_cols;
                if (kind < 15) fields = kind % 2 ? n_cols + 1 : (n_cols > 1 ? n_cols - 1 : 2);
                for (size_t m = 0; m < fields; ++m) {
                    if (m > 0) out += d_.delimiter;
                    out += cell();
                }
            }
            if (i + 1 == lines && below(3) == 0) break;  // no final line end
            const size_t end = below(20);
            out += end < 12 ? "\n" : end < 18 ? "\r\n" : end < 19 ? "\r\r\n" : "\n\n";
        }
        return out;
    }

private:
    std::string word(size_t n) {
        static const char kLetters[] = "abcxyz AB";
        std::string w;
        for (size_t i = 0; i < n; ++i) w += kLetters[below(sizeof kLetters - 1)];
        return w;
    }
    // Bytes that may open, close or end something inside quotes.
    std::string quoted_inside() {
        std::string s;
        const size_t n = below(9);
        for (size_t i = 0; i < n; ++i) {
            switch (below(7)) {
                case 0: s += d_.delimiter; break;
                case 1: s += breaks_ ? "\n" : "x"; break;
                case 2: s += breaks_ ? "\r\n" : "\r"; break;
                case 3: s += '\r'; break;
                case 4: s += std::to_string(below(1000)); break;
                default: s += word(1 + below(4));
            }
        }
        return s;
    }
    std::string cell() {
        return below(odd_every_) == 0 ? odd_cell() : plain_cell();
    }
    // Cells the vector loops cut themselves.
    std::string plain_cell() {
        const char q = d_.quote;
        switch (below(11)) {
            case 0:
            case 1: return std::to_string(static_cast<int64_t>(below(200000)) - 100000);
            case 2: return std::to_string(below(5000)) + "." + std::to_string(below(100));
            case 3: return below(2) ? "true" : "False";
            case 4: {
                const char* nulls[] = {"", "NA", "null", "?"};
                return nulls[below(4)];
            }
            case 5: return word(1 + below(6));
            case 6: return std::string(2, q);
            case 7: return word(60 + below(100));  // crosses blocks
            case 8: return q + std::to_string(below(100)) + q;
            default: return q + quoted_inside() + q;
        }
    }
    // Cells that send their record to the splitter.
    std::string odd_cell() {
        const char q = d_.quote;
        switch (below(breaks_ ? 6 : 4)) {
            case 0: return q + word(below(3)) + q + q + word(below(3)) + q;  // doubled quote
            case 1: return word(1 + below(3)) + q + quoted_inside() + q;     // quote mid-field
            case 2: return q + word(below(4)) + q + word(1 + below(2));    // text after it
            case 3: return q + word(below(3)) + q + '\r';                  // CR after it
            case 4: return word(below(3)) + q + word(below(3));            // lone quote
            default: {
                const char noise[] = {'a', '1', '.', d_.delimiter, q, '\n', '\r', ' '};
                std::string s;
                const size_t n = below(9);
                for (size_t i = 0; i < n; ++i) s += noise[below(sizeof noise)];
                return s;
            }
        }
    }

    std::mt19937_64 rng_;
    Dialect d_;
    bool breaks_;  // line breaks inside quotes, lone quotes, noise
    size_t odd_every_;
};

// One chunk task over a text held at the very end of an exact-size heap
// buffer, so that a read past the data shows under AddressSanitizer.
struct ChunkRun {
    Dialect dialect{',', '"'};
    std::vector<CellKind> types;
    uint64_t start = 0;
    uint64_t end = 0;
    bool skip_first_line = true;
    bool quoted_newline = false;
    bool speculative = false;  // the chunk plan was cut at bare line feeds
    bool flag_raised = false;  // ... and another task has given up already
    int64_t row_limit = 0;
    bool skip_pairs = false;
    bool helper = false;
    std::string null_token;

    std::string describe() const {
        std::ostringstream s;
        s << "cols " << types.size() << " chunk [" << start << ", " << end << ") header "
          << skip_first_line << " quoted_newline " << quoted_newline << " speculative "
          << speculative << " flag_raised " << flag_raised << " row_limit " << row_limit
          << " skip_pairs " << skip_pairs << " helper " << helper << " null_token '"
          << null_token << "' delimiter '" << dialect.delimiter << "' quote '" << dialect.quote
          << "'";
        return s.str();
    }

    WorkerResult scan(const char* data, uint64_t len, vorna::RowScanFn loop,
                      bool& flag_after) const {
        vorna::CsvOptions options;
        options.delimiter = dialect.delimiter;
        options.quote_char = dialect.quote;
        options.null_token = null_token;
        std::vector<std::string> names;
        for (size_t m = 0; m < types.size(); ++m) {
            names.emplace_back(1, 'c');  // not "c" + ...: GCC 12 warns falsely on that
            names.back() += std::to_string(m);
        }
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
        task.skip_pairs = skip_pairs;
        task.quoted_line_break = speculative ? &flag : nullptr;
        vorna::ThreadPool helper_pool(1);
        task.helper_pool = helper ? &helper_pool : nullptr;
        vorna::scan_chunk_with(task, loop);
        flag_after = flag.load();
        return std::move(results[0]);
    }
};

bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

std::vector<std::string> texts_of(const ColumnAccumulator& acc) {
    std::vector<std::string> out;
    acc.texts.for_each([&](std::string_view t) { out.emplace_back(t); });
    return out;
}
std::vector<uint64_t> numbers_of(const ColumnAccumulator& acc) {
    std::vector<uint64_t> out;
    acc.numbers.for_each([&](double x) { out.push_back(std::bit_cast<uint64_t>(x)); });
    return out;
}
std::vector<uint64_t> ints_of(const ColumnAccumulator& acc) {
    std::vector<uint64_t> out;
    acc.ints.for_each_int([&](int64_t v) { out.push_back(static_cast<uint64_t>(v)); });
    out.push_back(0xFFFF);  // between the signed and the unsigned ones
    acc.ints.for_each_uint([&](uint64_t v) { out.push_back(v); });
    return out;
}

// The first difference between two results, named; empty when none. Sets
// are compared in their iteration order: the same cells in the same order
// build the same tables.
std::string difference(const WorkerResult& got, const WorkerResult& want) {
    std::ostringstream d;
    auto differ = [&](const std::string& what, auto g, auto w) {
        d << what << ": expected " << w << " but found " << g;
        return d.str();
    };
    if (got.ok != want.ok) return differ("ok", got.ok, want.ok);
    if (got.error != want.error) return differ("error", got.error, want.error);
    if (got.rows != want.rows) return differ("rows", got.rows, want.rows);
    if (got.accumulators.size() != want.accumulators.size()) {
        return differ("columns", got.accumulators.size(), want.accumulators.size());
    }
    for (size_t m = 0; m < want.accumulators.size(); ++m) {
        const ColumnAccumulator& g = got.accumulators[m];
        const ColumnAccumulator& w = want.accumulators[m];
        const std::string c = "column " + std::to_string(m) + " ";
        const struct {
            const char* name;
            int64_t g, w;
        } counts[] = {
            {"type", static_cast<int64_t>(g.type), static_cast<int64_t>(w.type)},
            {"total_count", g.total_count, w.total_count},
            {"null_count", g.null_count, w.null_count},
            {"type_mismatch_count", g.type_mismatch_count, w.type_mismatch_count},
            {"valid_count", g.valid_count, w.valid_count},
            {"missing_count", g.missing_count, w.missing_count},
            {"invalid_count", g.invalid_count, w.invalid_count},
            {"parse_error_count", g.parse_error_count, w.parse_error_count},
            {"min_str_len", g.min_str_len, w.min_str_len},
            {"max_str_len", g.max_str_len, w.max_str_len},
            {"is_pure_int64", g.is_pure_int64, w.is_pure_int64},
            {"exact_int_sum (low 64 bits)", static_cast<int64_t>(g.exact_int_sum),
             static_cast<int64_t>(w.exact_int_sum)},
            {"exact_int_sum (high 64 bits)", static_cast<int64_t>(g.exact_int_sum >> 64),
             static_cast<int64_t>(w.exact_int_sum >> 64)},
            {"sum_overflow", g.sum_overflow, w.sum_overflow},
            {"exact_int_min", g.exact_int_min, w.exact_int_min},
            {"exact_int_max", g.exact_int_max, w.exact_int_max},
            {"text_count", g.text_count, w.text_count},
            {"texts overflowed", g.texts.overflowed(), w.texts.overflowed()},
            {"numbers overflowed", g.numbers.overflowed(), w.numbers.overflowed()},
            {"ints overflowed", g.ints.overflowed(), w.ints.overflowed()},
        };
        for (const auto& k : counts)
            if (k.g != k.w) return differ(c + k.name, k.g, k.w);
        const struct {
            const char* name;
            double g, w;
        } reals[] = {
            {"mean", g.mean, w.mean},       {"m2", g.m2, w.m2},
            {"m3", g.m3, w.m3},             {"m4", g.m4, w.m4},
            {"val_min", g.val_min, w.val_min}, {"val_max", g.val_max, w.val_max},
            {"mean_str_len", g.mean_str_len, w.mean_str_len},
        };
        for (const auto& r : reals)
            if (!same_bits(r.g, r.w)) return differ(c + r.name, r.g, r.w);
        if (g.sample.values.size() != w.sample.values.size() || g.sample.state != w.sample.state ||
            !std::equal(g.sample.values.begin(), g.sample.values.end(), w.sample.values.begin(),
                        same_bits)) {
            return c + "sample differs";
        }
        if (texts_of(g) != texts_of(w)) return c + "texts differ";
        if (numbers_of(g) != numbers_of(w)) return c + "numbers differ";
        if (ints_of(g) != ints_of(w)) return c + "integers differ";
    }
    for (size_t m = 0; m < want.sketches.size(); ++m)
        if (got.sketches.registers(m) != want.sketches.registers(m)) return "sketch registers differ";
    if (got.pairs.size() != want.pairs.size()) {
        return differ("pairs", got.pairs.size(), want.pairs.size());
    }
    for (size_t p = 0; p < want.pairs.size(); ++p) {
        const vorna::PairMoments& g = got.pairs[p];
        const vorna::PairMoments& w = want.pairs[p];
        if (g.col_a != w.col_a || g.col_b != w.col_b || g.n != w.n ||
            !same_bits(g.mean_a, w.mean_a) || !same_bits(g.mean_b, w.mean_b) ||
            !same_bits(g.m2_a, w.m2_a) || !same_bits(g.m2_b, w.m2_b) ||
            !same_bits(g.co_moment, w.co_moment)) {
            return "pair " + std::to_string(w.col_a) + "," + std::to_string(w.col_b) + " differs";
        }
    }
    return {};
}

// Runs `run` over `text` through the general loop and every vector loop.
void expect_loops_agree(const std::string& text, const ChunkRun& run) {
    // Exact size: nothing after the text to read by mistake.
    std::unique_ptr<char[]> held(new char[text.size()]);
    std::memcpy(held.get(), text.data(), text.size());
    const auto loops = vorna_test::record_loops();
    bool want_flag = false;
    const WorkerResult want = run.scan(held.get(), text.size(), nullptr, want_flag);
    for (size_t i = 1; i < loops.size(); ++i) {
        bool got_flag = false;
        const WorkerResult got = run.scan(held.get(), text.size(), loops[i].second, got_flag);
        std::string diff = got_flag != want_flag ? "give-up flag differs" : "";
        // A task that gives up with a helper thread drops the blocks the
        // helper has not finished: only its rows and flags are defined.
        const bool partial = run.helper && !want.ok;
        if (diff.empty() && partial && (got.ok || got.rows != want.rows)) diff = "outcome differs";
        if (diff.empty() && !partial) diff = difference(got, want);
        ASSERT_EQ(diff, "") << loops[i].first << ", " << run.describe() << "\ntext: \""
                            << text << "\"";
    }
}

// The chunk settings of the general loop's callers: every chunk of a plan
// cut at bare line feeds (speculative), at line feeds outside quotes, or the
// single chunk of a file with quoted line breaks; starts and ends inside
// lines; row limits, helper threads, a null token.
ChunkRun random_run(CsvMaker& rng, Dialect dialect, size_t n_cols, uint64_t len) {
    const CellKind kinds[] = {CellKind::Int, CellKind::Float, CellKind::Bool, CellKind::Str,
                              CellKind::Unknown};
    ChunkRun run;
    run.dialect = dialect;
    for (size_t m = 0; m < n_cols; ++m) run.types.push_back(kinds[rng.below(5)]);
    run.end = len;
    if (rng.below(3) == 0) {
        run.start = rng.below(len + 1);
        run.end = run.start + rng.below(len - run.start + 1);
    }
    run.skip_first_line = run.start == 0 && rng.below(4) != 0;
    switch (rng.below(4)) {
        case 0: run.quoted_newline = true; break;
        case 1: run.speculative = true; break;
        case 2:
            run.speculative = true;
            run.flag_raised = rng.below(4) == 0;
            break;
        default: break;
    }
    if (rng.below(5) == 0) run.row_limit = 1 + static_cast<int64_t>(rng.below(20));
    run.skip_pairs = rng.below(6) == 0;
    run.helper = n_cols > 1 && rng.below(16) == 0;
    if (rng.below(8) == 0) run.null_token = "abc";
    return run;
}

TEST(RowScan, SameResultsAsTheGeneralLoop) {
    const Dialect dialects[] = {{',', '"'}, {';', '\''}, {'\t', '"'}};
    // Edges, readable when they fail: quoted last fields before CRLF and at
    // the end of the data, a CR after a closing quote, quoted line breaks,
    // lone CR and blank lines, an unclosed quote.
    const std::string fixed[] = {
        "a,b\n\"x\",\"y\"\r\n\"1\",2\r\n",
        "a,b\n\"x\",\"y\"",
        "a,b\n\"x\",\"y\"\r",
        "a,b\n\"x\"\r,y\n1,\"2\"\r\r\n",
        "a,b\n\"p\nq\",1\n\"r\r\ns\",2\n",
        "a\n\r\n\n1\n\r\n\n",
        "a,b\n1,\"2\n3,4\n",
        "a,b\n\"\",\"\"\n,\n\"\"\"\",x\n",
        "h\n" + std::string(63, 'x') + "\n\"" + std::string(64, 'y') + "\"\n",
    };
    for (const std::string& text : fixed) {
        for (int mode = 0; mode < 3; ++mode) {
            ChunkRun run;
            run.types = {CellKind::Str, CellKind::Int};
            if (text[0] == 'h') run.types.pop_back();
            run.end = text.size();
            run.quoted_newline = mode == 1;
            run.speculative = mode == 2;
            expect_loops_agree(text, run);
            if (HasFatalFailure()) return;
        }
    }

    for (uint64_t seed = 0; seed < 3000; ++seed) {
        const Dialect dialect = dialects[seed % 3];
        CsvMaker rng(seed, dialect);
        const size_t n_cols = 1 + rng.below(20);
        const std::string text = rng.text(n_cols);
        for (int k = 0; k < 2; ++k) {
            expect_loops_agree(text, random_run(rng, dialect, n_cols, text.size()));
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
