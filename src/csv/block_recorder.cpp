#include "csv/block_recorder.h"

#include <algorithm>

namespace vorna {

namespace {

// Flags in the high bits of the published count: the task's thread has
// handed over its last block (the helper finishes what is left), or has
// given up (the helper stops at once).
constexpr uint64_t kFinished = uint64_t{1} << 62;
constexpr uint64_t kAbandoned = uint64_t{1} << 61;
constexpr uint64_t kCountMask = kAbandoned - 1;
// Counter value left behind by a thread that stops early (a failed helper,
// a task's thread giving up), so that no wait of the other blocks on it.
constexpr uint64_t kNeverWait = kCountMask;

// Blocks between two moves of the split point: time for the helper's
// backlog to answer the last move.
constexpr uint64_t kMoveEvery = 8;

// On a wide table a row-by-row walk touches every column's sets and sketch
// between two cells of one column, so their cache lines (and the prefetches
// of the deferred set keys) are gone by the time the column comes round
// again; a block of rows gives each column a run of cells in a row instead.
// About 4096 cells per block, at most 64 rows.
size_t block_capacity(size_t n_cols) noexcept { return moment_rows(n_cols); }

// Blocks handed from thread to thread are larger: a handover may cost a
// wake-up, so each carries over a hundred microseconds of work. A whole
// number of the moments' groups of rows, up to four.
size_t shared_block_capacity(size_t n_cols) noexcept {
    const size_t group = moment_rows(n_cols);
    const size_t rows = std::clamp<size_t>(8192 / std::max<size_t>(n_cols, 1), 1, 256);
    return group * std::clamp<size_t>(rows / group, 1, 4);
}

}  // namespace

BlockRecorder::BlockRecorder(const BlockTargets& targets, ThreadPool* helper_pool,
                             std::function<void(uint64_t)> helper_hook)
    : targets_(targets), helper_hook_(std::move(helper_hook)) {
    const bool with_helper = helper_pool != nullptr;
    const size_t n_cols = targets.n_cols;
    const size_t slots = with_helper ? kSlots : 1;
    const size_t capacity = with_helper ? shared_block_capacity(n_cols) : block_capacity(n_cols);
    slots_.reserve(slots);
    for (size_t i = 0; i < slots; ++i) slots_.emplace_back(n_cols, capacity);
    current_ = &slots_[0];
    if (targets.pairs != nullptr) window_ = std::make_unique<PairWindow>(pair_column_count(targets));
    if (!with_helper) return;
    split_at_.assign(kSlots, 0);
    split_ = n_cols / 2;
    auto state = std::make_shared<std::atomic<int>>(kQueued);
    // The task touches this object only once it has claimed the helper's
    // part; taken over, it finds nothing to do.
    helper_task_ = helper_pool->submit([this, state] {
        int queued = kQueued;
        if (state->compare_exchange_strong(queued, kRunning, std::memory_order_acq_rel)) {
            helper_main();
        }
    });
    helper_state_ = std::move(state);
    helper_ = true;
}

BlockRecorder::~BlockRecorder() { stop_helper(kAbandoned); }

bool BlockRecorder::take_over_helper() noexcept {
    int queued = kQueued;
    if (!helper_state_->compare_exchange_strong(queued, kTakenOver, std::memory_order_acq_rel)) {
        return false;
    }
    helper_ = false;
    return true;
}

// After take_over_helper: the helper recorded nothing, and no block was
// overwritten (this thread waits for the helper before it reuses a slot),
// so every block handed over is still in the ring. Each gets the helper's
// columns and the columns taken back, then its pairs, in block order.
void BlockRecorder::record_helper_part_here() {
    for (uint64_t j = 0; j < next_; ++j) {
        RowBlock& block = slot(j);
        record_columns(block, targets_, 0, split_at_[j % kSlots]);
        if (taking_ && j >= taken_from_) record_columns(block, targets_, taken_lo_, taken_hi_);
        if (targets_.pairs != nullptr) feed_pairs(block, targets_, *window_);
        block.clear();
    }
    taking_ = false;
}

void BlockRecorder::stop_helper(uint64_t flag) noexcept {
    if (!helper_) return;
    // Never started: nothing of this object is in use elsewhere. Finishing,
    // the caller records the helper's part itself.
    if (take_over_helper()) return;
    helper_ = false;
    published_.fetch_or(flag, std::memory_order_release);
    published_.notify_one();
    if (flag == kAbandoned) {
        // The helper may be waiting for this thread's columns of a block.
        task_done_.store(kNeverWait, std::memory_order_release);
        task_done_.notify_one();
    }
    helper_task_.wait();
}

void BlockRecorder::record_here(RowBlock& block) {
    record_columns(block, targets_, 0, targets_.n_cols);
    if (targets_.pairs != nullptr) feed_pairs(block, targets_, *window_);
    block.clear();
}

void BlockRecorder::submit() {
    if (current_->rows == 0) return;
    if (!helper_) {
        record_here(*current_);
        return;
    }
    submit_to_helper();
}

void BlockRecorder::finish() {
    record_rest();
    // Every block's pairs are fed (a helper has stopped): the last rows go in.
    if (window_) window_->flush(targets_.pairs);
}

void BlockRecorder::record_rest() {
    submit();
    if (!helper_) return;
    wait_for_helper([this] { return !taking_; });
    if (helper_) {
        if (take_over_helper()) {
            record_helper_part_here();
            return;
        }
        stop_helper(kFinished);
    }
    rethrow_if_helper_failed();
}

void BlockRecorder::submit_to_helper() {
    const uint64_t j = next_;
    const size_t before = split_;
    const size_t split = choose_split(j);
    split_at_[j % kSlots] = split;
    if (split < before) {
        // Columns [split, before) come back to this thread from block j on.
        // (Columns the helper takes need no wait: block j is handed over
        // only after this thread finished its part of block j - 1.)
        taking_ = true;
        taken_from_ = j;
        taken_lo_ = split;
        taken_hi_ = before;
    }
    published_.store(j + 1, std::memory_order_release);
    published_.notify_one();
    record_columns(*current_, targets_, taking_ ? taken_hi_ : split, targets_.n_cols);
    next_ = j + 1;
    if (taking_) {
        try_catch_up();
    } else {
        task_done_.store(next_, std::memory_order_release);
        task_done_.notify_one();
    }
    if (next_ >= kSlots) {
        const uint64_t need = next_ - kSlots + 1;
        wait_for_helper([&] { return released_.load(std::memory_order_acquire) >= need; });
    }
    rethrow_if_helper_failed();
    // Taken over, every block is recorded and any slot will do.
    current_ = &slot(next_);
    current_->clear();
}

size_t BlockRecorder::choose_split(uint64_t block_index) {
    if (taking_ || block_index < next_move_) return split_;
    // Blocks handed over that the helper has not finished. None: it waits
    // for this thread and gets a column more; nearly a full ring: this
    // thread is about to wait for it and takes one back. In between the
    // ring absorbs the difference, so that moving one column back and forth
    // shares it out between the two.
    const uint64_t done = std::min(helper_done_.load(std::memory_order_acquire), block_index);
    const uint64_t backlog = block_index - done;
    if (backlog >= kSlots - 2 && split_ > 0) {
        --split_;
        next_move_ = block_index + kMoveEvery;
    } else if (backlog == 0 && split_ < targets_.n_cols) {
        ++split_;
        next_move_ = block_index + kMoveEvery;
    }
    return split_;
}

void BlockRecorder::try_catch_up() {
    if (!taking_ || helper_done_.load(std::memory_order_acquire) < taken_from_) return;
    for (uint64_t k = taken_from_; k < next_; ++k)
        record_columns(slot(k), targets_, taken_lo_, taken_hi_);
    taking_ = false;
    task_done_.store(next_, std::memory_order_release);
    task_done_.notify_one();
}

// Waits until ready(), catching up taken-back columns as the helper moves
// on: the helper may itself be waiting for them. A helper that has not
// started is not waited for: its part is taken over, and ready() may then
// not hold on return.
template <class Ready>
void BlockRecorder::wait_for_helper(Ready ready) {
    for (;;) {
        try_catch_up();
        if (ready()) return;
        // Read before the second look, so that a step taken after it
        // changes the value waited on.
        const uint64_t seen = helper_steps_.load(std::memory_order_acquire);
        try_catch_up();
        if (ready()) return;
        if (take_over_helper()) {
            record_helper_part_here();
            return;
        }
        helper_steps_.wait(seen, std::memory_order_acquire);
    }
}

void BlockRecorder::rethrow_if_helper_failed() {
    if (!helper_failed_.load(std::memory_order_acquire)) return;
    if (helper_) {
        helper_ = false;
        helper_task_.wait();
    }
    std::rethrow_exception(helper_error_);
}

void BlockRecorder::helper_signal(std::atomic<uint64_t>& counter, uint64_t value) noexcept {
    counter.store(value, std::memory_order_release);
    helper_steps_.fetch_add(1, std::memory_order_release);
    helper_steps_.notify_one();
}

void BlockRecorder::helper_main() noexcept {
    try {
        helper_loop();
    } catch (...) {
        // Only allocation failures: handed to the task's thread, which stops.
        helper_error_ = std::current_exception();
        helper_failed_.store(true, std::memory_order_release);
        helper_done_.store(kNeverWait, std::memory_order_release);
        helper_signal(released_, kNeverWait);
    }
}

void BlockRecorder::helper_loop() {
    for (uint64_t j = 0;; ++j) {
        uint64_t p = published_.load(std::memory_order_acquire);
        while ((p & kCountMask) <= j && (p & (kFinished | kAbandoned)) == 0) {
            published_.wait(p, std::memory_order_acquire);
            p = published_.load(std::memory_order_acquire);
        }
        if ((p & kAbandoned) != 0) return;
        const bool more = (p & kCountMask) > j;
        if (more) {
            if (helper_hook_) helper_hook_(j);
            record_columns(slot(j), targets_, 0, split_at_[j % kSlots]);
            helper_signal(helper_done_, j + 1);
        }
        if (j > 0) {
            // Block j - 1 is complete once the task's thread has recorded
            // its columns too: then its pairs go in.
            uint64_t t = task_done_.load(std::memory_order_acquire);
            while (t < j) {
                task_done_.wait(t, std::memory_order_acquire);
                t = task_done_.load(std::memory_order_acquire);
            }
            if ((published_.load(std::memory_order_acquire) & kAbandoned) != 0) return;
            if (targets_.pairs != nullptr) feed_pairs(slot(j - 1), targets_, *window_);
            helper_signal(released_, j);
        }
        if (!more) return;
    }
}

}  // namespace vorna
