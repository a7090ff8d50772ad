#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cell_kind.h"
#include "csv/build_control.h"
#include "csv/build_plan.h"
#include "csv/csv_options.h"
#include "csv/thread_pool.h"
#include "csv/worker_result.h"

namespace vorna {

// What the chunk tasks of one build read. Everything pointed at outlives
// run_chunks and is not written while the tasks run.
struct ChunkRunInputs {
    const std::string* path = nullptr;  // for the messages
    const CsvOptions* options = nullptr;
    const std::vector<std::string>* names = nullptr;
    const char* data = nullptr;
    uint64_t length = 0;
    bool is_sampled = false;
    long sample_size = 0;
    BuildControl* control = nullptr;
    // Called about every 25 ms while the tasks run; false cancels them. May
    // be empty.
    const std::function<bool(uint64_t done, uint64_t total)>* tick = nullptr;
};

// The third stage of a CSV build: one chunk task per chunk of the plan on
// the calling thread's pool, which is reset for them and returned in *pool.
// A speculative plan whose cuts turn out to lie inside quotes is replaced by
// the one chunk of the whole file and run again; a column the sample left
// untyped is settled on the kind of its first value, and the chunks that
// typed it otherwise are read again. Returns one result per chunk of the
// plan that ran last (written back into `plan`); a failed task shows in its
// result. Throws when the tasks were stopped (cancelled, the file changed).
std::vector<WorkerResult> run_chunks(const ChunkRunInputs& in, BuildPlan& plan, ThreadPool** pool);

// A column the type sample left Unknown takes the kind of its first value
// in the file: the type of the first result, in chunk order, whose task met
// a value in it. Other columns keep their sampled type.
std::vector<CellKind> settle_untyped_columns(const std::vector<CellKind>& sampled,
                                             const std::vector<WorkerResult>& results);
// The chunks (ascending) whose task gave such a column a kind other than
// the settled one: they must be read again under the settled types.
std::vector<int32_t> chunks_typed_otherwise(const std::vector<CellKind>& sampled,
                                            const std::vector<CellKind>& settled,
                                            const std::vector<WorkerResult>& results);

// Throws the build's failure for the first result, in chunk order, whose
// task did not finish; later results are not looked at. A task that ran out
// of memory is reported as that, naming the file and its column count.
void check_chunk_results(const std::vector<WorkerResult>& results, const std::string& path = {},
                         size_t n_cols = 0);

// "[vorna] not enough memory for WHAT of PATH: N columns"
std::string out_of_memory_message(const char* what, const std::string& path, size_t n_cols);

// Throws once the build's tasks were asked to stop: their results must not
// be used.
void throw_if_stopped(const BuildControl& control, const std::string& path);

inline constexpr const char* kFileChangedMessage =
    "[vorna] The file changed while it was being read: ";

}  // namespace vorna
