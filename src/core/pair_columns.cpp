/*
 * Lays out one zeroed record per pair of listed columns, then reads the filled records back as
 * correlations sorted by strength. Both functions work in slots i < j, so make_pair_array's push
 * order must stay the order pair_index computes; slots become table positions through
 * pair_columns.columns.
 */
#include "core/pair_columns.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorna {

std::vector<PairMoments> make_pair_array(const PairColumns& columns) {
    std::vector<PairMoments> pairs;
    const size_t m = columns.size();
    if (m < 2) return pairs;
    pairs.reserve(static_cast<size_t>(columns.pair_count()));
    for (size_t i = 0; i < m; ++i)
        for (size_t j = i + 1; j < m; ++j) {
            PairMoments p;
            p.col_a = columns.columns[i];
            p.col_b = columns.columns[j];
            pairs.push_back(p);
        }
    return pairs;
}

std::vector<CorrelationResult> compute_correlations(const std::vector<ColumnProfile>& columns,
                                                    const std::vector<PairMoments>& pairs,
                                                    const PairColumns& pair_columns) {
    std::vector<CorrelationResult> out;
    const int64_t m = static_cast<int64_t>(pair_columns.size());
    // An array of another length, such as an empty one, gives no results; this also keeps the
    // pair_index lookups below in range.
    if (m < 2 || pairs.size() != pair_columns.pair_count()) return out;
    auto numeric = [&](int64_t slot) {
        const ColumnProfile& c = columns[static_cast<size_t>(pair_columns.columns[slot])];
        return c.type_str == "int" || c.type_str == "float";
    };
    for (int64_t i = 0; i < m; ++i) {
        if (!numeric(i)) continue;
        for (int64_t j = i + 1; j < m; ++j) {
            if (!numeric(j)) continue;
            // Indexed by slot, not table position: with m = 4, slots 1 and 3 give 1 * 6 / 2 + 1 =
            // 4, after 01, 02, 03 and 12.
            const PairMoments& p = pairs[static_cast<size_t>(pair_index(i, j, m))];
            if (p.n < 2) continue;
            const double r = pearson_r(p);
            // NaN needs its own test: it compares false with 0.5 and would reach the sort, whose
            // ordering it breaks.
            if (std::isnan(r) || std::fabs(r) < 0.5) continue;
            CorrelationResult c;
            c.col_a = columns[static_cast<size_t>(pair_columns.columns[i])].name;
            c.col_b = columns[static_cast<size_t>(pair_columns.columns[j])].name;
            c.r = r;
            c.direction = r > 0 ? "positive" : "negative";
            c.strength = strength_label(r);
            out.push_back(std::move(c));
        }
    }
    // Equal |r| keep column order.
    std::stable_sort(out.begin(), out.end(), [](const CorrelationResult& x, const CorrelationResult& y) {
        return std::fabs(x.r) > std::fabs(y.r);
    });
    return out;
}

}  // namespace vorna
