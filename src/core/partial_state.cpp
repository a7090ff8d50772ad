/*
 * Merges, checks, copies and finishes the mergeable state of a profile. A merge first compares the
 * columns, the summed counts and the sources, and changes the target only after all three pass, so
 * a refused merge leaves it as it was. Past that point columns are matched by index alone, which
 * the name comparison makes sound. Finishing works on copies of the accumulators and sketches, so
 * one state can be finished, merged further and finished again.
 */
#include "core/partial_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/cell_kind.h"

namespace vorna {

namespace {

// As the CSV road: beyond this many numeric columns correlations are only
// computed when asked for.
constexpr int64_t kCorrelationColumnLimit = 50;

// The target must be a slot of a fresh bank, as in both callers: dense registers are overwritten,
// but other content is merged in, which equals a copy only when nothing was there before.
void copy_slot(const SketchSlot& from, SketchSlot& to) {
    if (from.dense) {
        to.make_dense();
        std::memcpy(to.dense.get(), from.dense.get(), kSketchRegisters);
        return;
    }
    to.merge(from);
}

std::string file_name_of(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The pair records of `into` and `other` over the columns both kept: each
// side's record of such a pair covers exactly its own rows, so their merge
// covers the union. Records of other pairs would miss rows and are dropped.
void merge_pairs(PartialState& into, const PartialState& other) {
    // A side that skipped has no records for its rows, so no record could cover the union. The
    // flag then stays set through later merges.
    if (into.pairs_skipped || other.pairs_skipped) {
        into.pairs_skipped = true;
        into.pairs.clear();
        into.pair_columns = PairColumns{};
        return;
    }
    // Equal column lists give both sides the same pair order, so records are matched by position.
    if (into.pair_columns.columns == other.pair_columns.columns) {
        for (size_t p = 0; p < into.pairs.size() && p < other.pairs.size(); ++p)
            into.pairs[p].merge(other.pairs[p]);
        return;
    }
    const size_t n_cols = into.columns.size();
    // A negative slot marks a column without records, and a column past the end of slot counts the
    // same. If one side kept columns 0, 1 and 3 and the other 0, 3 and 4, only 0 and 3 stay.
    const PairColumns both = PairColumns::where(n_cols, [&](size_t c) {
        return c < into.pair_columns.slot.size() && into.pair_columns.slot[c] >= 0 &&
               c < other.pair_columns.slot.size() && other.pair_columns.slot[c] >= 0;
    });
    std::vector<PairMoments> merged = make_pair_array(both);
    const auto record = [](const PartialState& s, int32_t a, int32_t b) -> const PairMoments& {
        // The position of a pair depends on how many columns its side kept, so each side is
        // indexed through its own slots and size.
        const auto m = static_cast<int64_t>(s.pair_columns.size());
        return s.pairs[static_cast<size_t>(
            pair_index(s.pair_columns.slot[static_cast<size_t>(a)],
                       s.pair_columns.slot[static_cast<size_t>(b)], m))];
    };
    for (PairMoments& p : merged) {
        // This overwrites p whole, col_a and col_b included, and the next line looks up the other
        // side by them, so a stored record must name the pair it is filed under.
        p = record(into, p.col_a, p.col_b);
        p.merge(record(other, p.col_a, p.col_b));
    }
    into.pair_columns = both;
    into.pairs = std::move(merged);
}

}  // namespace

// Sums are taken in 128 bits, so two int64 counts add without wrapping before they are compared
// with the int64 maximum.
void check_counts_fit(const PartialState& a, const PartialState* b) {
    using Wide = __int128;
    constexpr Wide kMax = INT64_MAX;
    const auto fail = [](const std::string& what) {
        throw std::invalid_argument("[vorna] Partial profile counts too large: " + what +
                                    " would pass 2^63");
    };
    const Wide rows = Wide{a.rows} + (b != nullptr ? b->rows : 0);
    if (rows > kMax) fail("the row count");
    // Rows are already known to fit, so the product stays within 128 bits. With 2^62 rows one
    // column passes and two are refused, as 2^63 is one above the maximum.
    if (rows * static_cast<Wide>(std::max<size_t>(a.columns.size(), 1)) > kMax)
        fail("rows times columns");
    Wide cells = 0;
    for (size_t c = 0; c < a.columns.size(); ++c) {
        const ColumnAccumulator& x = a.columns[c];
        const ColumnAccumulator* y = b != nullptr && c < b->columns.size() ? &b->columns[c] : nullptr;
        const Wide total = Wide{x.total_count} + (y != nullptr ? y->total_count : 0);
        const Wide moments = Wide{x.moment_count} + (y != nullptr ? y->moment_count : 0);
        const Wide texts = Wide{x.text_count} + (y != nullptr ? y->text_count : 0);
        if (total > kMax || moments > kMax || texts > kMax)
            fail("the counts of column '" + x.name + "'");
        // Each column can fit while their sum does not: two totals of 2^62 pass singly and fail
        // together.
        cells += total;
    }
    if (cells > kMax) fail("the cells of all columns");
    for (size_t p = 0; p < a.pairs.size(); ++p) {
        const Wide n = Wide{a.pairs[p].n} +
                       (b != nullptr && p < b->pairs.size() ? b->pairs[p].n : 0);
        if (n > kMax) fail("a pair record's count");
    }
}

// Fields are copied by hand, as the declared moves leave the struct without an implicit copy. A
// field added to PartialState must be added here too, or clones silently carry its default.
PartialState PartialState::clone() const {
    PartialState out;
    out.source = source;
    out.columns = columns;
    out.unsupported = unsupported;
    out.sketches = SketchBank(sketches.size());
    for (size_t c = 0; c < sketches.size(); ++c) copy_slot(sketches.slot(c), out.sketches.slot(c));
    out.pair_columns = pair_columns;
    out.pairs = pairs;
    out.pairs_skipped = pairs_skipped;
    out.correlate = correlate;
    out.sampled = sampled;
    out.rows = rows;
    out.scan_time_ms = scan_time_ms;
    out.sources = sources;
    out.warnings = warnings;
    return out;
}

// A differing name is reported before a difference in length. For columns a, b against a, b, c the
// text is "column 2 is 'c' in the other and missing in one (2 columns against 3)".
std::string column_mismatch(const PartialState& a, const PartialState& b) {
    const size_t n = std::min(a.columns.size(), b.columns.size());
    for (size_t c = 0; c < n; ++c) {
        if (a.columns[c].name != b.columns[c].name) {
            return "column " + std::to_string(c) + " is '" + a.columns[c].name +
                   "' in one and '" + b.columns[c].name + "' in the other";
        }
    }
    if (a.columns.size() != b.columns.size()) {
        const bool a_longer = a.columns.size() > b.columns.size();
        const PartialState& longer = a_longer ? a : b;
        return "column " + std::to_string(n) + " is '" + longer.columns[n].name + "' in " +
               (a_longer ? "one" : "the other") + " and missing in " +
               (a_longer ? "the other" : "one") + " (" + std::to_string(a.columns.size()) +
               " columns against " + std::to_string(b.columns.size()) + ")";
    }
    return {};
}

void merge_partial(PartialState& into, const PartialState& other) {
    if (const std::string why = column_mismatch(into, other); !why.empty()) {
        throw std::invalid_argument("[vorna] Cannot merge partial profiles: " + why);
    }
    // Has to come before the first fold, because the row addition below is plain int64.
    check_counts_fit(into, &other);
    if (into.source != other.source) {
        throw std::invalid_argument(
            "[vorna] Cannot merge partial profiles: one was read from CSV and the other from "
            "Arrow, whose columns are finished differently");
    }
    for (size_t c = 0; c < into.columns.size(); ++c) {
        into.columns[c].merge(other.columns[c]);
        into.sketches.merge_column(c, other.sketches);
        if (c < other.unsupported.size()) {
            // The list may be shorter than columns on either side, so it is grown on demand; a
            // format already present is not added again.
            if (into.unsupported.size() <= c) into.unsupported.resize(c + 1);
            for (const std::string& f : other.unsupported[c]) {
                std::vector<std::string>& mine = into.unsupported[c];
                if (std::find(mine.begin(), mine.end(), f) == mine.end()) mine.push_back(f);
            }
        }
    }
    merge_pairs(into, other);
    into.correlate = into.correlate || other.correlate;
    into.sampled = into.sampled || other.sampled;
    into.rows += other.rows;
    into.scan_time_ms += other.scan_time_ms;
    into.sources.insert(into.sources.end(), other.sources.begin(), other.sources.end());
    for (const std::string& w : other.warnings) {
        if (std::find(into.warnings.begin(), into.warnings.end(), w) == into.warnings.end())
            into.warnings.push_back(w);
    }
}

DatasetProfile finalize_partial(const PartialState& state) {
    DatasetProfile out;
    if (!state.sources.empty()) {
        out.file_path = state.sources.front();
        out.file_name = state.source == ProfileSource::Csv ? file_name_of(out.file_path)
                                                           : out.file_path;
        // Three sources starting with /d/a.csv show as "a.csv and 2 more" for CSV; file_path stays
        // the first source.
        if (state.sources.size() > 1) {
            out.file_name += " and " + std::to_string(state.sources.size() - 1) + " more";
        }
    }
    out.num_rows = state.rows;
    out.num_cols = static_cast<int64_t>(state.columns.size());
    out.scan_time_ms = state.scan_time_ms;
    out.is_sampled = state.sampled;
    out.columns.reserve(state.columns.size());
    // Finished on copies: the state stays mergeable.
    SketchBank sketches(state.sketches.size());
    for (size_t c = 0; c < state.sketches.size(); ++c)
        copy_slot(state.sketches.slot(c), sketches.slot(c));
    for (size_t c = 0; c < state.columns.size(); ++c) {
        ColumnAccumulator acc = state.columns[c];
        acc.finalize_moments();
        ColumnProfile column = build_column_profile(acc, sketches.sketch(c), state.source);
        if (c < state.unsupported.size()) {
            for (const std::string& f : state.unsupported[c]) column.unsupported_types.push_back(f);
        }
        append_column(out, std::move(column));
    }
    // num_numeric is filled as columns are appended, so this choice has to follow the loop. A CSV
    // state with 51 numeric columns is skipped even when it holds records, unless a merged part
    // had correlate set; 50 columns do not trigger the limit.
    if (state.source == ProfileSource::Csv && !state.correlate &&
        (out.num_numeric > kCorrelationColumnLimit || state.pairs_skipped)) {
        out.correlation_skipped = true;
    } else if (state.pairs_skipped) {
        out.correlation_skipped = true;
    } else if (!state.pairs.empty()) {
        out.correlations = compute_correlations(out.columns, state.pairs, state.pair_columns);
    }
    finish_totals(out);
    // This assignment replaces the list, so the notes below have to be added after it.
    out.warnings = state.warnings;
    if (!out.correlation_skipped) {
        // A part whose type sample found the column not numeric kept no pair
        // records for it; say so rather than let its absence read as "no
        // correlation".
        for (size_t c = 0; c < state.columns.size(); ++c) {
            const CellKind t = state.columns[c].type;
            const bool numeric = t == CellKind::Int || t == CellKind::Float;
            const bool kept = c < state.pair_columns.slot.size() && state.pair_columns.slot[c] >= 0;
            if (numeric && !kept) {
                out.warnings.push_back("Column '" + state.columns[c].name +
                                       "': correlations left out, since some merged parts did "
                                       "not read it as numbers");
            }
        }
    }
    return out;
}

}  // namespace vorna
