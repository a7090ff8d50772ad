#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pair_moments.h"

namespace vorna {

// The columns that keep pair records, and where each one's pairs sit. Pair
// records exist only among these columns (ascending), so a table whose
// columns cannot hold numbers needs none: the record of columns a < b is at
// pair_index(slot[a], slot[b], size()).
struct PairColumns {
    std::vector<int32_t> columns;  // ascending column positions
    std::vector<int32_t> slot;     // per column of the table: its place in `columns`, or -1

    // Every one of n_cols columns.
    static PairColumns all(size_t n_cols) {
        PairColumns p;
        p.columns.resize(n_cols);
        p.slot.resize(n_cols);
        for (size_t c = 0; c < n_cols; ++c) p.columns[c] = p.slot[c] = static_cast<int32_t>(c);
        return p;
    }
    // The columns for which keep(c) is true.
    template <class Keep>
    static PairColumns where(size_t n_cols, Keep keep) {
        PairColumns p;
        p.slot.assign(n_cols, -1);
        for (size_t c = 0; c < n_cols; ++c) {
            if (!keep(c)) continue;
            p.slot[c] = static_cast<int32_t>(p.columns.size());
            p.columns.push_back(static_cast<int32_t>(c));
        }
        return p;
    }

    size_t size() const noexcept { return columns.size(); }
    // Records one worker needs: size() * (size() - 1) / 2.
    uint64_t pair_count() const noexcept {
        const uint64_t m = columns.size();
        return m < 2 ? 0 : m * (m - 1) / 2;
    }
};

// Zeroed records of every pair of the listed columns, in pair_index order of
// their slots, each with its two column positions.
std::vector<PairMoments> make_pair_array(const PairColumns& columns);

// compute_correlations over the records of make_pair_array(pair_columns):
// the same selection and order as over the records of every column pair.
std::vector<CorrelationResult> compute_correlations(const std::vector<ColumnProfile>& columns,
                                                    const std::vector<PairMoments>& pairs,
                                                    const PairColumns& pair_columns);

}  // namespace vorna
