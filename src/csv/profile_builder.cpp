// Driver of one CSV profile, in six stages:
//   1. read input: the probe reads the header from the file's one mapping
//      and hands the mapping over (or the decoded text of a UTF-16 file);
//   2. plan and sample: chunk cuts and one kind per column;
//   3. run chunks: one task per chunk on the calling thread's pool;
//   4. merge: every chunk's statistics into chunk 0's;
//   5. finish columns: a ColumnProfile per column;
//   6. choose correlations.
// Stages 1, 2 and 6 run on the calling thread; 3, 4 and 5 spread their work
// over the pool.
#include "csv/profile_builder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "core/column_finalize.h"
#include "core/pair_columns.h"
#include "core/partial_state.h"
#include "csv/chunk_merge.h"
#include "csv/dataset_assembly.h"
#include "csv/type_sample.h"

namespace vorna {

namespace {

using Clock = std::chrono::steady_clock;

bool verbose() { return std::getenv("VORNA_VERBOSE") != nullptr; }

double elapsed_ms(Clock::time_point from, Clock::time_point to) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<double>(ns) / 1000000.0;
}

std::string file_name_of(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

DatasetProfile ProfileBuilder::build(bool is_sampled, long sample_size, bool correlate) {
    columns_seen_ = 0;
    try {
        MergedBuild state = build_merged(is_sampled, sample_size, correlate);
        if (partial_out != nullptr) {
            hand_out_partial(state, is_sampled, correlate);
            return DatasetProfile{};
        }
        return finish(state, is_sampled, correlate);
    } catch (const std::bad_alloc&) {
        // Everything the build holds is released by now; say what happened.
        throw std::runtime_error(out_of_memory_message("column statistics", path, columns_seen_));
    }
}

MergedBuild ProfileBuilder::build_merged(bool is_sampled, long sample_size, bool correlate) {
    const Clock::time_point t0 = Clock::now();
    MergedBuild state;
    BuildControl& control = *state.control;
    BuildInput& input = *state.input;

    // 1. Read input.
    if (has_given_bytes) {
        if (has_range) {
            throw std::invalid_argument("[vorna] A byte range cannot be read from bytes given "
                                        "in memory: " + path);
        }
        input.names = given_names;
        if (input.names.empty()) throw std::runtime_error("[vorna] No columns found in: " + path);
    } else {
        read_build_input(path, options, input);
    }
    columns_seen_ = input.names.size();
    if (input.mapping) {
        // A read past a new end of the file (it shrank) stops the tasks.
        input.mapping->report_faults_to(&control.stop, BuildControl::kFileChanged);
        if (on_mapped) on_mapped();
    }

    // A byte range of the file: its rows are planned and read; the kinds
    // come from the caller or from the sample of the file's start.
    const char* data = has_given_bytes ? given_bytes : input.data();
    uint64_t length = has_given_bytes ? given_length : input.length();
    CsvOptions row_options = options;
    std::vector<CellKind> range_types;
    if (has_range) {
        if (input.from_decoded) {
            throw std::invalid_argument("[vorna] A byte range cannot be read from " + path +
                                        ": it is UTF-16 text, read as a whole after decoding");
        }
        if (range_begin > range_end || range_end > length) {
            throw std::invalid_argument(
                "[vorna] Byte range [" + std::to_string(range_begin) + ", " +
                std::to_string(range_end) + ") is outside " + path + " (" +
                std::to_string(length) + " bytes)");
        }
        data = range_end > range_begin ? data + range_begin : nullptr;
        length = range_end - range_begin;
        row_options.has_header = options.has_header && range_begin == 0;
        if (forced_kinds.empty())
            range_types = sample_column_types(input.data(), input.length(), input.names.size(),
                                              options);
    }
    if (!forced_kinds.empty()) {
        if (forced_kinds.size() != input.names.size()) {
            throw std::invalid_argument("[vorna] " + std::to_string(forced_kinds.size()) +
                                        " column kinds given for " + path + ", which has " +
                                        std::to_string(input.names.size()) + " columns");
        }
        range_types = forced_kinds;
    }

    // 2. Plan and sample.
    PlanChoices choices{threads, is_sampled, correlate, pair_memory_limit};
    if (has_range || !forced_kinds.empty()) choices.types = &range_types;
    state.plan = plan_build(data, length, input.names.size(), options, choices);
    throw_if_stopped(control, path);  // the plan and the sample read the mapping too

    // 3. Run chunks.
    ChunkRunInputs chunks;
    chunks.path = &path;
    chunks.options = &row_options;
    chunks.names = &input.names;
    chunks.data = data;
    chunks.length = length;
    chunks.is_sampled = is_sampled;
    chunks.sample_size = sample_size;
    chunks.control = &control;
    chunks.tick = &tick;
    state.results = run_chunks(chunks, state.plan, &state.pool);
    const Clock::time_point t1 = Clock::now();
    check_chunk_results(state.results, path, input.names.size());
    for (const WorkerResult& r : state.results) state.rows += r.rows;

    // 4. Merge.
    merge_chunks(state.results, *state.pool, !state.plan.no_pairs());
    const Clock::time_point t2 = Clock::now();

    state.chunks_ms = elapsed_ms(t0, t1);
    state.merge_ms = elapsed_ms(t1, t2);
    if (verbose()) {
        std::fprintf(stderr,
                     "[vorna info] Profiler timing: %d threads processed chunks in %.1f ms | "
                     "Merge took %.1f ms\n",
                     state.plan.chunks.count, state.chunks_ms, state.merge_ms);
    }
    if (progress) progress(state.rows);
    return state;
}

void ProfileBuilder::hand_out_partial(MergedBuild& merged, bool is_sampled, bool correlate) {
    PartialState& state = *partial_out;
    WorkerResult& head = merged.merged();
    state = PartialState{};
    state.source = ProfileSource::Csv;
    state.columns = std::move(head.accumulators);
    state.unsupported.resize(merged.n_cols());
    state.sketches = std::move(head.sketches);
    state.pairs_skipped = merged.plan.no_pairs();
    if (!state.pairs_skipped) {
        state.pair_columns = merged.plan.pair_columns;
        state.pairs = std::move(head.pairs);
        // A chunk with no pair-capable rows may leave the records unmade.
        if (state.pairs.empty()) state.pairs = make_pair_array(merged.plan.pair_columns);
    }
    state.correlate = correlate;
    state.sampled = is_sampled;
    state.rows = merged.rows;
    state.scan_time_ms = merged.chunks_ms + merged.merge_ms;
    state.sources.push_back(path);
}

DatasetProfile ProfileBuilder::finish(MergedBuild& state, bool is_sampled, bool correlate) {
    DatasetProfile out;
    out.file_path = path;
    out.file_name = file_name_of(path);
    out.num_rows = state.rows;
    out.num_cols = static_cast<int64_t>(state.n_cols());
    out.scan_time_ms = state.chunks_ms + state.merge_ms;
    out.is_sampled = is_sampled;

    // 5. Finish columns.
    // As many tasks as the pool has threads: a chunk recorded by two threads
    // leaves two for one chunk.
    finish_columns(state.merged(), *state.pool, state.pool->thread_count(), out);
    // 6. Choose correlations.
    choose_correlations(out, state.merged(), state.plan, correlate);
    finish_totals(out);

    // Tearing down the page tables of a large mapping takes about 25 ms a
    // gigabyte: an idle pool thread does it, and the build does not wait
    // for it (the pool does, before its next build or as its thread ends).
    if (state.input->mapping) {
        const MappedFile::Span span = state.input->mapping->hand_over();  // unguarded from here
        if (span.bytes != nullptr) state.pool->submit([span] { MappedFile::unmap(span); });
    }
    return out;
}

}  // namespace vorna
