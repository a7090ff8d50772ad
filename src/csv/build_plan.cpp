// Second stage of a CSV build: thread count, chunk cuts, type sample and the
// correlation pair records each chunk will keep.
#include "csv/build_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "core/pair_moments.h"
#include "csv/type_sample.h"

namespace vorna {

namespace {

constexpr uint64_t kSingleThreadBelow = 16384;
constexpr unsigned kMaxThreads = 8;
constexpr unsigned kThreadsWhenUnknown = 4;
constexpr size_t kCorrelationColumnLimit = 50;
// From this many columns a chunk is recorded by two threads instead of being
// cut in two: a wide file of numbers held an exact set per column per thread
// (on 200 columns of 30 000 to 60 000 distinct values, 260 MB for two
// threads, most of the build's memory), each merged into the first chunk's
// at the end. Fewer columns cost little per thread and share out less evenly.
constexpr size_t kSharedChunksFromColumns = 64;

bool verbose() { return std::getenv("VORNA_VERBOSE") != nullptr; }

int32_t choose_thread_count(uint64_t size, int32_t forced) {
    if (forced <= 0) {
        // VORNA_THREADS=N forces N chunks (1 to 8) so that tests can check
        // that results do not depend on the machine's core count.
        if (const char* v = std::getenv("VORNA_THREADS"); v != nullptr) forced = std::atoi(v);
    }
    if (forced > 0) return std::min<int32_t>(forced, kMaxThreads);
    if (size < kSingleThreadBelow) return 1;
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int32_t>(hw > 0 ? std::min(hw, kMaxThreads) : kThreadsWhenUnknown);
}

// A quarter of physical memory, or VORNA_PAIR_MEMORY_MB mebibytes when set.
uint64_t default_pair_memory_limit() {
    if (const char* v = std::getenv("VORNA_PAIR_MEMORY_MB"); v != nullptr && v[0] != 0) {
        const unsigned long long mb = std::strtoull(v, nullptr, 10);
        if (mb > 0) return mb > (UINT64_MAX >> 20) ? UINT64_MAX : static_cast<uint64_t>(mb) << 20;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return uint64_t{1} << 30;
    return static_cast<uint64_t>(pages) / 4 * static_cast<uint64_t>(page);
}

bool is_numeric(CellKind k) {
    return k == CellKind::Int || k == CellKind::Float || k == CellKind::Bool;
}

}  // namespace

BuildPlan plan_build(const char* data, uint64_t length, size_t n_cols, const CsvOptions& options,
                     const PlanChoices& choices) {
    BuildPlan plan;
    plan.threads = choose_thread_count(length, choices.threads);
    plan.shared_chunks = plan.threads >= 2 && n_cols >= kSharedChunksFromColumns;
    const int32_t cut = plan.chunk_target();

    // Without an escape byte a line feed lies inside quotes exactly when
    // some line ends inside quotes, which the chunk tasks find out anyway as
    // they read every line: so the tasks start at once on cuts found at bare
    // line feeds, and the plan's own pass over the whole file runs only when
    // their answer is not complete (a task stopped on an error first) or not
    // available (sampling stops the tasks early).
    plan.speculative =
        cut > 1 && length > 0 && options.escape_char == 0 && !choices.is_sampled;
    plan.chunks = plan.speculative ? plan_chunks_at_line_feeds(data, length, cut)
                                   : plan_chunks(data, length, cut, options.quote_char,
                                                 options.escape_char);
    plan.types = choices.types != nullptr ? *choices.types
                                          : sample_column_types(data, length, n_cols, options);

    const auto sampled_numeric =
        static_cast<size_t>(std::count_if(plan.types.begin(), plan.types.end(), is_numeric));
    plan.skip_pairs = !choices.correlate && sampled_numeric > kCorrelationColumnLimit;
    if (plan.skip_pairs && verbose()) {
        std::fprintf(stderr,
                     "[vorna info] %zu numeric columns: pre-skipping correlation (too wide). "
                     "Pass correlate=True to force.\n",
                     sampled_numeric);
    }

    // Pair records only among the columns that can end up "int" or "float":
    // those the sample typed so, and those it could not type. A text-only
    // table needs none.
    plan.pair_columns = PairColumns::where(n_cols, [&plan](size_t c) {
        const CellKind t = c < plan.types.size() ? plan.types[c] : CellKind::Unknown;
        return t == CellKind::Int || t == CellKind::Float || t == CellKind::Unknown;
    });
    // Every chunk keeps its own records: when they cannot all fit, the
    // correlations are skipped instead of failing the build.
    if (!plan.skip_pairs && plan.pair_columns.size() > 1) {
        const uint64_t limit = choices.pair_memory_limit > 0 ? choices.pair_memory_limit
                                                             : default_pair_memory_limit();
        const long double need = static_cast<long double>(plan.pair_columns.pair_count()) *
                                 sizeof(PairMoments) * static_cast<long double>(plan.chunks.count);
        if (need > static_cast<long double>(limit)) {
            plan.pairs_too_large = true;
            std::fprintf(stderr,
                         "[vorna info] %zu columns may hold numbers: their correlation pairs need "
                         "%.0f MiB, more than the %.0f MiB allowed. Skipping correlation.\n",
                         plan.pair_columns.size(), static_cast<double>(need / 1048576.0L),
                         static_cast<double>(limit) / 1048576.0);
        }
    }
    return plan;
}

}  // namespace vorna
