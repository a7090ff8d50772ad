#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/past_limit.h"

namespace vorna {
namespace {

// Values a tail takes one at a time wait in its batch; whatever reads the
// tail (after flush), merges it (with the other side's batch unflushed) or
// copies it must see every value: the totals add up, and the frequent
// counts keep their bound against the true counts.
TEST(NumberTail, EveryBatchedValueReachesBothSummaries) {
    struct Case {
        const char* name;
        size_t n;
        uint64_t distinct;  // 0: every value its own
        uint64_t times;     // > 1: every 97th value arrives counted
    };
    const Case cases[] = {
        {"few values, partial last batch", 10'000 + 37, 40, 1},
        {"mostly distinct", 300'000, 0, 1},
        {"repeats with counted adds", 200'003, 5'000, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(5);
        std::map<uint64_t, uint64_t> truth;
        uint64_t total = 0;
        NumberTail one;
        std::vector<NumberTail> parts(4);
        for (size_t i = 0; i < c.n; ++i) {
            const uint64_t r = rng();
            double x = c.distinct == 0 ? static_cast<double>(r >> 11) : static_cast<double>(r % c.distinct) - 3;
            if (x == -3) x = -0.0;  // both zeros count as one value
            if (x == -2) x = 0.0;
            const uint64_t times = (c.times > 1 && i % 97 == 0) ? c.times : 1;
            truth[NumberTail::number_key_of(x)] += times;
            total += times;
            one.add(x, times);
            parts[i * parts.size() / c.n].add(x, times);
        }
        // Merged with every side's batch still pending.
        NumberTail merged = parts[0];
        for (size_t k = 1; k < parts.size(); ++k) merged.merge(parts[k]);
        // A copy taken before the flush ends in the same state.
        NumberTail copy = one;
        one.flush();
        copy.flush();
        merged.flush();
        EXPECT_EQ(copy.quantiles.levels(), one.quantiles.levels());
        for (const NumberTail* t : {&one, &merged}) {
            EXPECT_EQ(t->quantiles.count(), total);
            EXPECT_EQ(t->frequent.total(), total);
            std::map<uint64_t, uint64_t> kept;
            for (const auto& e : t->frequent.entries()) kept[e.key] += e.count;
            for (const auto& [key, count] : truth) {
                const uint64_t est = kept.count(key) ? kept[key] : 0;
                ASSERT_LE(est, count) << key;
                ASSERT_LE(count - est, t->frequent.error_bound()) << key;
            }
        }
    }
}

}  // namespace
}  // namespace vorna
