// The ring that shares a chunk's blocks with a helper task: whichever thread
// records which columns, and however the division moves, every statistic
// comes out as one thread alone leaves it, bit for bit; a failing helper
// fails the task; a task that gives up or a helper that never gets a thread
// leaves nothing running and nothing waiting.
#include "csv/block_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/cell_kind.h"
#include "core/pair_moments.h"
#include "core/sketch_bank.h"
#include "csv/thread_pool.h"

namespace {

using namespace std::chrono_literals;
using vorna::BlockRecorder;
using vorna::CellKind;
using vorna::ThreadPool;

constexpr size_t kCols = 12;

// Deterministic rows of numbers, texts, nulls and now and then a short row.
std::vector<std::vector<std::string>> make_rows(size_t n_rows) {
    std::vector<std::vector<std::string>> rows(n_rows);
    uint64_t s = 7;
    for (size_t r = 0; r < n_rows; ++r) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        const size_t fields = (s >> 40) % 31 == 0 ? kCols - 1 : kCols;
        for (size_t m = 0; m < fields; ++m) {
            const uint64_t v = (s >> 20) + r * 31 + m * 7;
            switch (m % 4) {
                case 0: rows[r].push_back(std::to_string(v % 100000)); break;
                case 1: rows[r].push_back(std::to_string(static_cast<double>(v % 9973) / 7.0)); break;
                case 2: rows[r].push_back("t" + std::to_string(v % 5000)); break;
                default: rows[r].push_back(v % 5 == 0 ? "" : std::to_string(v % 300)); break;
            }
        }
    }
    return rows;
}

struct Recorded {
    std::vector<vorna::ColumnAccumulator> accs = std::vector<vorna::ColumnAccumulator>(kCols);
    vorna::SketchBank sketches{kCols};
    std::vector<vorna::PairMoments> pairs = vorna::make_pair_array(static_cast<int64_t>(kCols));
    std::vector<CellKind> types = {CellKind::Int, CellKind::Float, CellKind::Str, CellKind::Unknown,
                                   CellKind::Int, CellKind::Float, CellKind::Str, CellKind::Unknown,
                                   CellKind::Int, CellKind::Float, CellKind::Str, CellKind::Unknown};
    size_t split_min = kCols, split_max = 0;  // helper shares seen after each handover

    vorna::BlockTargets targets() {
        vorna::BlockTargets t;
        t.accumulators = accs.data();
        t.sketches = &sketches;
        t.types = types.data();
        t.pairs = pairs.data();
        t.n_cols = kCols;
        for (size_t m = 0; m < kCols; ++m) accs[m].type = types[m];
        return t;
    }
};

// Feeds `rows` to `recorder` as a chunk task does; `after_handover` runs on
// this thread after every full block handed over.
void feed(BlockRecorder& recorder, const std::vector<std::vector<std::string>>& rows,
          Recorded& out, const std::function<void()>& after_handover = {}) {
    std::vector<std::string_view> fields;
    const std::string buffer;
    for (const auto& row : rows) {
        fields.assign(row.begin(), row.end());
        if (!recorder.current().add_row(fields, buffer)) {
            recorder.submit();
            recorder.current().add_row(fields, buffer);
        }
        if (recorder.current().full()) {
            recorder.submit();
            if (recorder.has_helper()) {
                out.split_min = std::min(out.split_min, recorder.helper_columns());
                out.split_max = std::max(out.split_max, recorder.helper_columns());
            }
            if (after_handover) after_handover();
        }
    }
}

// The helper task notes that it has started; waiting for that after the
// first handover keeps the task's thread from taking the helper over only
// because the pool was slow to wake (that path has its own test).
struct HelperStarted {
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);

    std::function<void(uint64_t)> wrap(std::function<void(uint64_t)> hook) const {
        return [started = started, hook = std::move(hook)](uint64_t j) {
            started->store(true);
            if (hook) hook(j);
        };
    }
    std::function<void()> after(std::function<void()> then) const {
        return [started = started, then = std::move(then), first = true]() mutable {
            for (int i = 0; first && i < 10000 && !started->load(); ++i)
                std::this_thread::sleep_for(1ms);
            first = false;
            if (then) then();
        };
    }
};

// `pool` null: one thread alone. A pool without a free thread: the helper is
// not waited for.
Recorded record(const std::vector<std::vector<std::string>>& rows, ThreadPool* pool,
                std::function<void(uint64_t)> hook = {},
                std::function<void()> after_handover = {}, bool helper_can_start = true) {
    Recorded out;
    const HelperStarted start;
    BlockRecorder recorder(out.targets(), pool, start.wrap(std::move(hook)));
    feed(recorder, rows, out,
         pool != nullptr && helper_can_start ? start.after(std::move(after_handover))
                                             : std::move(after_handover));
    recorder.finish();
    return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_identical(const Recorded& got, const Recorded& want) {
    for (size_t m = 0; m < kCols; ++m) {
        SCOPED_TRACE("column " + std::to_string(m));
        const auto& g = got.accs[m];
        const auto& w = want.accs[m];
        EXPECT_EQ(g.type, w.type);
        EXPECT_EQ(g.total_count, w.total_count);
        EXPECT_EQ(g.null_count, w.null_count);
        EXPECT_EQ(g.type_mismatch_count, w.type_mismatch_count);
        EXPECT_EQ(g.parse_error_count, w.parse_error_count);
        EXPECT_EQ(g.valid_count, w.valid_count);
        EXPECT_EQ(g.moment_count, w.moment_count);
        EXPECT_TRUE(same_bits(g.mean, w.mean) && same_bits(g.m2, w.m2) && same_bits(g.m3, w.m3) &&
                    same_bits(g.m4, w.m4));
        EXPECT_EQ(g.exact_int_sum, w.exact_int_sum);
        EXPECT_EQ(g.text_len_sum, w.text_len_sum);
        EXPECT_EQ(g.sample.values, w.sample.values);
        EXPECT_EQ(got.sketches.registers(m), want.sketches.registers(m));
    }
    for (size_t p = 0; p < want.pairs.size(); ++p) {
        const auto& g = got.pairs[p];
        const auto& w = want.pairs[p];
        EXPECT_TRUE(g.n == w.n && same_bits(g.mean_a, w.mean_a) && same_bits(g.mean_b, w.mean_b) &&
                    same_bits(g.m2_a, w.m2_a) && same_bits(g.m2_b, w.m2_b) &&
                    same_bits(g.co_moment, w.co_moment))
            << "pair " << p;
    }
}

// A pool whose only thread is held until release(): a task queued behind
// the blocker does not start before then.
struct BlockedPool {
    ThreadPool pool{1};
    std::promise<void> gate;
    BlockedPool() {
        pool.submit([opened = gate.get_future().share()] { opened.wait(); });
    }
    void release() { gate.set_value(); }
};

}  // namespace

// A slow helper makes the task's thread take columns back (and catch them
// up later); a slow task's thread hands the helper more columns.
TEST(BlockRecorder, SplitPointMovesAndResultsStayTheSame) {
    const auto rows = make_rows(30000);
    const Recorded alone = record(rows, nullptr);
    ThreadPool pool(1);

    const Recorded slow_helper = record(rows, &pool, [](uint64_t) { std::this_thread::sleep_for(2ms); });
    EXPECT_LT(slow_helper.split_min, kCols / 2) << "the helper kept its share";
    expect_identical(slow_helper, alone);

    const Recorded slow_task = record(rows, &pool, {}, [] { std::this_thread::sleep_for(2ms); });
    EXPECT_GT(slow_task.split_max, kCols / 2) << "the helper got no more columns";
    expect_identical(slow_task, alone);
}

TEST(BlockRecorder, HelperFailureIsRaisedOnTheTasksThread) {
    const auto rows = make_rows(20000);
    ThreadPool pool(1);
    for (uint64_t failing_block : {0u, 3u, 20u}) {
        SCOPED_TRACE("failing at block " + std::to_string(failing_block));
        Recorded out;
        const HelperStarted start;
        EXPECT_THROW(
            {
                BlockRecorder recorder(out.targets(), &pool,
                                       start.wrap([failing_block](uint64_t j) {
                                           if (j == failing_block) throw std::bad_alloc();
                                       }));
                feed(recorder, rows, out, start.after({}));
                recorder.finish();
            },
            std::bad_alloc);
    }
}

// The task's thread gives up (its recorder goes without finish) while the
// helper is behind: the destructor waits for the helper, which stops at its
// next block and touches the recorder no more.
TEST(BlockRecorder, AbandonedRecorderStopsItsHelper) {
    const auto rows = make_rows(6000);
    ThreadPool pool(1);
    std::atomic<int> helper_blocks{0};
    {
        Recorded out;
        const HelperStarted start;
        BlockRecorder recorder(out.targets(), &pool, start.wrap([&helper_blocks](uint64_t) {
            ++helper_blocks;
            std::this_thread::sleep_for(5ms);
        }));
        feed(recorder, rows, out, start.after({}));
        EXPECT_TRUE(recorder.has_helper());
    }
    const int seen = helper_blocks.load();
    pool.submit([] {}).wait();  // the pool is free again
    EXPECT_EQ(helper_blocks.load(), seen);
}

// No thread for the helper: the task's thread takes its part over instead
// of waiting, with the same results; a queued helper task that starts after
// its recorder is gone does nothing.
TEST(BlockRecorder, HelperThatNeverStartsIsTakenOver) {
    const auto rows = make_rows(30000);
    const Recorded alone = record(rows, nullptr);
    {
        BlockedPool blocked;
        Recorded out;
        BlockRecorder recorder(out.targets(), &blocked.pool);
        feed(recorder, rows, out);
        recorder.finish();
        EXPECT_FALSE(recorder.has_helper());
        expect_identical(out, alone);
        blocked.release();
    }
    for (size_t n_rows : {10u, 300u}) {  // finished, or abandoned, before the ring fills
        SCOPED_TRACE(std::to_string(n_rows) + " rows");
        const auto few = make_rows(n_rows);
        BlockedPool blocked;
        const Recorded finished = record(few, &blocked.pool, {}, {}, false);
        expect_identical(finished, record(few, nullptr));
        {
            Recorded out;
            BlockRecorder abandoned(out.targets(), &blocked.pool);
            feed(abandoned, few, out);
        }
        blocked.release();
    }
}
