#pragma once
// Records the row blocks of one chunk task, on the task's thread alone or
// together with one helper task on a pool.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "csv/row_block.h"
#include "csv/thread_pool.h"

namespace vorna {

// The task's thread fills the current block and hands it over with submit().
//
// Alone, submit() records the block at once: its cells column by column,
// then its pairs.
//
// With a helper (a chunk that is the whole file, with a core to spare: a
// task on the calling thread's pool), the blocks go round a ring: each block handed over is recorded by
// both threads, divided by columns (the helper takes columns [0, split), the
// task's thread the rest), while the task's thread goes on to split the next
// one. The helper then feeds the block's pairs, once both parts are done.
// Each column's cells, and each pair's rows, are thus still recorded in row
// order by one thread at a time, so every result is the same bit for bit
// whatever the division.
//
// The split point moves one column at a time, between blocks, to keep the
// helper's backlog inside the ring. A column the helper takes is free to
// take (the task's thread has finished its earlier blocks); a column the
// task's thread takes back is recorded by it only once the helper has
// finished its earlier blocks, and until then it catches up later, so that
// neither thread waits for the other to drain the ring.
//
// The helper task may not get a thread at once (or at all, when the pool has
// none free): the task's thread waits for it only once it has started.
// Should the task's thread need it before then, it takes the helper's part
// over and records every block alone from then on, with the same results.
class BlockRecorder {
public:
    // `helper_pool` null: no helper. `helper_hook` (tests) runs on the helper
    // before it records each block, with the block's index; it may wait or
    // throw.
    BlockRecorder(const BlockTargets& targets, ThreadPool* helper_pool,
                  std::function<void(uint64_t)> helper_hook = {});
    // Stops the helper and waits for it; blocks it has not finished are
    // dropped.
    ~BlockRecorder();
    BlockRecorder(const BlockRecorder&) = delete;
    BlockRecorder& operator=(const BlockRecorder&) = delete;

    RowBlock& current() noexcept { return *current_; }
    // Hands the current block over, if it holds rows, and makes an empty
    // block current. Rethrows a failure of the helper.
    void submit();
    // Records everything handed over and the current block; on return the
    // targets hold every row. Rethrows a failure of the helper.
    void finish();

    // The helper's share, columns [0, helper_columns()), of the next block
    // handed over; 0 without a helper.
    size_t helper_columns() const noexcept { return helper_ ? split_ : 0; }
    // A helper records beside this thread (it may not have started yet).
    bool has_helper() const noexcept { return helper_; }

private:
    static constexpr size_t kSlots = 8;

    RowBlock& slot(uint64_t block_index) noexcept { return slots_[block_index % kSlots]; }
    void record_here(RowBlock& block);
    void record_rest();
    void submit_to_helper();
    size_t choose_split(uint64_t block_index);
    void try_catch_up();
    template <class Ready>
    void wait_for_helper(Ready ready);
    void rethrow_if_helper_failed();
    void stop_helper(uint64_t flag) noexcept;
    bool take_over_helper() noexcept;
    void record_helper_part_here();
    void helper_main() noexcept;
    void helper_loop();
    void helper_signal(std::atomic<uint64_t>& counter, uint64_t value) noexcept;

    const BlockTargets targets_;
    std::vector<RowBlock> slots_;
    RowBlock* current_;
    // Rows on their way to the pair records (null without pairs). Used by
    // whichever thread feeds the pairs, one block after another.
    std::unique_ptr<PairWindow> window_;

    // Task's thread side. Block j lives in slot j % kSlots, filled once the
    // helper has released block j - kSlots.
    uint64_t next_ = 0;             // the block being filled
    std::vector<size_t> split_at_;  // per slot: helper columns [0, split)
    size_t split_ = 0;              // for the next block handed over
    uint64_t next_move_ = 0;        // no move of the split point before this block
    // A column range taken back from the helper, not yet recorded for
    // blocks [taken_from_, next_).
    bool taking_ = false;
    uint64_t taken_from_ = 0;
    size_t taken_lo_ = 0;
    size_t taken_hi_ = 0;

    // Counters of blocks, each written by one thread and waited on by the
    // other.
    alignas(64) std::atomic<uint64_t> published_{0};  // handed over, plus flags
    alignas(64) std::atomic<uint64_t> task_done_{0};    // task's columns recorded
    alignas(64) std::atomic<uint64_t> helper_done_{0};  // helper's columns recorded
    std::atomic<uint64_t> released_{0};                 // pairs fed too: slot free
    std::atomic<uint64_t> helper_steps_{0};  // bumped with either: the task's thread waits on it
    std::atomic<bool> helper_failed_{false};
    std::exception_ptr helper_error_;

    // The helper task. Its state is shared with the queued task, which may
    // run after this object is gone once the helper was taken over.
    enum HelperState : int { kQueued, kRunning, kTakenOver };
    bool helper_ = false;  // a helper task was submitted and not taken over
    std::shared_ptr<std::atomic<int>> helper_state_;
    std::function<void(uint64_t)> helper_hook_;
    std::future<void> helper_task_;  // last: submitted once everything above is set up
};

}  // namespace vorna
