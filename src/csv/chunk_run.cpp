// Third stage of a CSV build: the chunk tasks, on the calling thread's pool.
#include "csv/chunk_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "csv/calling_thread_pool.h"
#include "csv/chunk_scanner.h"
#include "csv/pending_tasks.h"

namespace vorna {

namespace {

constexpr std::chrono::milliseconds kTickInterval{25};

// A lone chunk's task records its cells with a helper task when it has at
// least this many (a small sample is not worth it).
constexpr int64_t kHelperFromCells = 65536;

bool verbose() { return std::getenv("VORNA_VERBOSE") != nullptr; }

// VORNA_NO_HELPER_THREAD=1 keeps a lone chunk on one thread: the results are
// the same either way, so tests compare the two.
bool helper_allowed() {
    const char* v = std::getenv("VORNA_NO_HELPER_THREAD");
    return v == nullptr || v[0] != '1';
}

// One run of the chunk tasks: every chunk when `only` is empty, else the
// chunks it lists (their results are replaced, the others kept).
class ChunkRun {
public:
    ChunkRun(const ChunkRunInputs& in, const BuildPlan& plan, std::vector<WorkerResult>& results,
             ThreadPool** pool)
        : in_(in), plan_(plan), results_(results), pool_(pool) {}

    void run(bool check_lines, const std::vector<CellKind>& types,
             const std::vector<int32_t>& only) {
        const ChunkPlan& chunks = plan_.chunks;
        const int32_t count = chunks.count;
        const size_t n_cols = in_.names->size();
        const int64_t row_limit = in_.is_sampled ? static_cast<int64_t>(in_.sample_size / count) : 0;
        // A file cut into one chunk (a quoted line break anywhere forces it)
        // would leave the other cores idle: its task records its cells with
        // a helper task on the same pool, which then has a thread for it. A
        // wide file's chunks (shared_chunks) each take a helper.
        const bool lone = count == 1 && plan_.threads >= 2 && n_cols >= 2 &&
                          (row_limit == 0 || row_limit * static_cast<int64_t>(n_cols) >=
                                                 kHelperFromCells);
        const bool helper = (lone || plan_.shared_chunks) && helper_allowed();
        if (only.empty()) {
            results_.clear();
            results_.resize(static_cast<size_t>(count));
            *pool_ = &calling_thread_pool(static_cast<size_t>(count) * (helper ? 2 : 1));
        } else {
            for (int32_t k : only) results_[static_cast<size_t>(k)] = WorkerResult{};
        }
        if (helper && count == 1 && verbose()) {
            std::fprintf(stderr,
                         "[vorna info] One chunk: its cells are recorded on 2 threads, divided "
                         "by columns.\n");
        }
        ThreadPool& pool = **pool_;
        // A rerun of some chunks keeps the pool as it was; a helper needs a
        // thread of its own beside its chunk's.
        const bool helper_fits = pool.thread_count() >= 2 * static_cast<size_t>(count);

        std::vector<ChunkTask> tasks(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            ChunkTask& t = tasks[static_cast<size_t>(k)];
            t.options = in_.options;
            t.worker_index = k;
            t.file_bytes = in_.data;
            t.file_length = in_.length;
            t.chunk_start = chunks.starts[static_cast<size_t>(k)];
            t.chunk_end = chunks.ends[static_cast<size_t>(k)];
            t.quoted_newline = chunks.quoted_newline;
            t.skip_first_line = k == 0 && in_.options->has_header;
            t.column_names = in_.names;
            t.column_types = &types;
            t.results = &results_;
            t.row_limit = row_limit;
            t.skip_pairs = plan_.no_pairs();
            t.pair_columns = &plan_.pair_columns;
            t.helper_pool = helper && helper_fits ? &pool : nullptr;
            t.quoted_line_break = check_lines ? &quoted_line_break : nullptr;
            t.control = in_.control;
        }
        in_.control->reset_done();
        PendingTasks pending;
        pending.reserve(tasks.size());
        for (const ChunkTask& t : tasks) {
            const bool wanted =
                only.empty() || std::find(only.begin(), only.end(), t.worker_index) != only.end();
            if (!wanted) continue;
            pending.add(pool.submit([&t] { scan_chunk(t); }));
        }
        if (in_.tick != nullptr && *in_.tick) {
            BuildControl& control = *in_.control;
            const auto& tick = *in_.tick;
            const uint64_t total = in_.length;
            pending.wait_all_ticking(
                [&] {
                    if (tick(control.bytes_done(), total)) return true;
                    control.stop.fetch_or(BuildControl::kCancelled);
                    return false;
                },
                kTickInterval);
        } else {
            pending.wait_all();
        }
    }

    std::atomic<bool> quoted_line_break{false};

private:
    const ChunkRunInputs& in_;
    const BuildPlan& plan_;
    std::vector<WorkerResult>& results_;
    ThreadPool** pool_;
};

bool all_ok(const std::vector<WorkerResult>& results) {
    return std::all_of(results.begin(), results.end(), [](const WorkerResult& r) { return r.ok; });
}

}  // namespace

std::vector<WorkerResult> run_chunks(const ChunkRunInputs& in, BuildPlan& plan, ThreadPool** pool) {
    std::vector<WorkerResult> results;
    ChunkRun chunks(in, plan, results, pool);
    chunks.run(plan.speculative, plan.types, {});
    throw_if_stopped(*in.control, *in.path);
    if (plan.speculative) {
        bool redo = chunks.quoted_line_break.load();
        if (!redo && !all_ok(results)) {
            // A task stopped before reading all its lines: only the full
            // pass can tell whether the file needs a single chunk.
            plan.chunks = plan_chunks(in.data, in.length, plan.chunk_target(), in.options->quote_char,
                                      in.options->escape_char);
            redo = plan.chunks.quoted_newline;
        }
        if (redo) {
            // The work is redone as the one chunk the plan would have given.
            plan.chunks = ChunkPlan{};
            plan.chunks.starts = {0};
            plan.chunks.ends = {in.length};
            plan.chunks.quoted_newline = true;
            chunks.run(false, plan.types, {});
        }
    }
    // A column the sample left untyped is typed by each task from its own
    // first value; the column takes the kind of the first value in the file
    // (as one chunk would), and the chunks that chose another kind are read
    // again under it, so the chunking changes neither the kind nor a count.
    if (all_ok(results)) {
        const std::vector<CellKind> settled = settle_untyped_columns(plan.types, results);
        const std::vector<int32_t> again = chunks_typed_otherwise(plan.types, settled, results);
        if (!again.empty()) {
            if (verbose()) {
                std::fprintf(stderr,
                             "[vorna info] %zu of %d chunks typed an undecided column otherwise: "
                             "read again.\n",
                             again.size(), plan.chunks.count);
            }
            chunks.run(false, settled, again);
        }
    }
    throw_if_stopped(*in.control, *in.path);
    return results;
}

std::vector<CellKind> settle_untyped_columns(const std::vector<CellKind>& sampled,
                                             const std::vector<WorkerResult>& results) {
    std::vector<CellKind> settled = sampled;
    for (size_t c = 0; c < settled.size(); ++c) {
        if (settled[c] != CellKind::Unknown) continue;
        for (const WorkerResult& r : results) {
            if (c < r.accumulators.size() && r.accumulators[c].type != CellKind::Unknown) {
                settled[c] = r.accumulators[c].type;
                break;
            }
        }
    }
    return settled;
}

std::vector<int32_t> chunks_typed_otherwise(const std::vector<CellKind>& sampled,
                                            const std::vector<CellKind>& settled,
                                            const std::vector<WorkerResult>& results) {
    std::vector<int32_t> out;
    for (size_t k = 0; k < results.size(); ++k) {
        const std::vector<ColumnAccumulator>& accs = results[k].accumulators;
        for (size_t c = 0; c < sampled.size() && c < accs.size(); ++c) {
            if (sampled[c] == CellKind::Unknown && accs[c].type != CellKind::Unknown &&
                accs[c].type != settled[c]) {
                out.push_back(static_cast<int32_t>(k));
                break;
            }
        }
    }
    return out;
}

std::string out_of_memory_message(const char* what, const std::string& path, size_t n_cols) {
    return std::string("[vorna] not enough memory for ") + what + " of " + path + ": " +
           std::to_string(n_cols) + " columns";
}

void check_chunk_results(const std::vector<WorkerResult>& results, const std::string& path,
                         size_t n_cols) {
    for (size_t k = 0; k < results.size(); ++k) {
        const WorkerResult& r = results[k];
        if (r.ok) continue;
        if (r.out_of_memory_for != nullptr) {
            throw std::runtime_error(out_of_memory_message(r.out_of_memory_for, path, n_cols));
        }
        const std::string reason =
            !r.error.empty()
                ? r.error
                : "worker thread " + std::to_string(k) +
                      " failed to open its chunk of the file \xe2\x80\x94 aborting to avoid "
                      "producing incorrect statistics from partial data.";
        throw std::runtime_error("ProfileBuilder::build: " + reason);
    }
}

void throw_if_stopped(const BuildControl& control, const std::string& path) {
    const uint32_t why = control.stop.load();
    if ((why & BuildControl::kFileChanged) != 0) {
        throw std::runtime_error(kFileChangedMessage + path);
    }
    if ((why & BuildControl::kCancelled) != 0) throw BuildCancelled();
}

}  // namespace vorna
