#pragma once
// The unfinished state of a profile: everything the chunk results hold once
// they are merged and before the columns are finished. Partial states of
// the same columns merge into the state of their union of rows, travel as
// bytes (partial_codec.h) and finish into a DatasetProfile.
#include <cstdint>
#include <string>
#include <vector>

#include "core/column_accumulator.h"
#include "core/column_finalize.h"
#include "core/pair_columns.h"
#include "core/pair_moments.h"
#include "core/records.h"
#include "core/sketch_bank.h"

namespace vorna {

struct PartialState {
    ProfileSource source = ProfileSource::Csv;
    // Names and kinds live in the accumulators (name, type).
    std::vector<ColumnAccumulator> columns;
    // Formats of a column that were not decoded (the Arrow road), shown
    // in the column's unsupported_types.
    std::vector<std::vector<std::string>> unsupported;
    SketchBank sketches;
    // Pair records among pair_columns; empty when pairs_skipped.
    PairColumns pair_columns;
    std::vector<PairMoments> pairs;
    // No pair records were kept (too many numeric columns, or not enough
    // memory for them): the finished profile says correlation was skipped.
    bool pairs_skipped = false;
    // correlate=True was asked for (the CSV road's 50-column rule).
    bool correlate = false;
    bool sampled = false;
    int64_t rows = 0;
    double scan_time_ms = 0;
    std::vector<std::string> sources;   // in merge order
    std::vector<std::string> warnings;  // each once, in order of arrival

    PartialState() = default;
    PartialState(PartialState&&) = default;
    PartialState& operator=(PartialState&&) = default;
    // A deep copy (the sketch bank owns its registers).
    PartialState clone() const;
};

// Folds `other` (another part of the same table) into `into` with the merge
// functions the builder uses for chunk results, so any tree of merges gives
// the same counts, sets, extremes and sketches. Throws std::invalid_argument
// when the columns differ (names, count or order) or the sources are of
// different roads. Pair records are kept for the columns both sides kept
// them for.
void merge_partial(PartialState& into, const PartialState& other);

// The profile the state finishes into; the state itself is left unchanged
// (its accumulators are finished on copies).
DatasetProfile finalize_partial(const PartialState& state);

// Throws std::invalid_argument unless every count of `a` plus those of `b`
// (none when null), the row count times the column count, and the cells of
// all columns together fit int64: counts that no real table reaches, but
// that decoded bytes may claim.
void check_counts_fit(const PartialState& a, const PartialState* b);

// The message of a column mismatch, or empty when the columns agree.
std::string column_mismatch(const PartialState& a, const PartialState& b);

}  // namespace vorna
