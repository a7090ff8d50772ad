// Driver of one CSV profile. Everything here runs on the calling thread
// except the chunk tasks and the column-parallel merge tasks, which run on
// the calling thread's own pool.
#include "csv/profile_builder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/cell_kind.h"
#include "core/column_finalize.h"
#include "core/distinct_sketch.h"
#include "core/pair_columns.h"
#include "core/pair_moments.h"
#include "core/partial_state.h"
#include "csv/chunk_plan.h"
#include "csv/calling_thread_pool.h"
#include "csv/chunk_scanner.h"
#include "csv/file_probe.h"
#include "csv/mapped_file.h"
#include "csv/pending_tasks.h"
#include "csv/thread_pool.h"
#include "csv/worker_result.h"

namespace vorna {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSingleThreadBelow = 16384;
constexpr unsigned kMaxThreads = 8;
constexpr unsigned kThreadsWhenUnknown = 4;
constexpr int64_t kCorrelationColumnLimit = 50;
constexpr size_t kNameLineBuffer = 65536;

bool verbose() { return std::getenv("VORNA_VERBOSE") != nullptr; }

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

// VORNA_NO_HELPER_THREAD=1 keeps a lone chunk on one thread: the results are
// the same either way, so tests compare the two.
bool helper_thread_allowed() {
    const char* v = std::getenv("VORNA_NO_HELPER_THREAD");
    return v == nullptr || v[0] != '1';
}

bool has_utf8_mark(const char* d, size_t n) {
    return n >= 3 && static_cast<unsigned char>(d[0]) == 0xEF &&
           static_cast<unsigned char>(d[1]) == 0xBB && static_cast<unsigned char>(d[2]) == 0xBF;
}

// col_0, col_1, ...: one more name than delimiter bytes in the first line.
// Quotes are not looked at, so a quoted delimiter makes a column too.
void names_from_first_line(const char* line, size_t n, char delimiter,
                           std::vector<std::string>& names) {
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    const auto delimiters = static_cast<size_t>(std::count(line, line + n, delimiter));
    for (size_t i = 0; i <= delimiters; ++i) names.push_back("col_" + std::to_string(i));
}

void generate_names_from_file(const std::string& path, char delimiter,
                              std::vector<std::string>& names) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return;
    char mark[3];
    if (!(std::fread(mark, 1, 3, f) == 3 && has_utf8_mark(mark, 3))) std::rewind(f);
    std::vector<char> buf(kNameLineBuffer);
    if (std::fgets(buf.data(), static_cast<int>(buf.size()), f) != nullptr) {
        names_from_first_line(buf.data(), std::strlen(buf.data()), delimiter, names);
    }
    std::fclose(f);
}

// The same first line as generate_names_from_file would see in the UTF-8
// form of the text: after a mark, up to and including the first line feed,
// at most 65535 bytes, cut at a NUL byte.
void generate_names_from_text(const std::string& text, char delimiter,
                              std::vector<std::string>& names) {
    size_t begin = has_utf8_mark(text.data(), text.size()) ? 3 : 0;
    if (begin >= text.size()) return;
    const char* line = text.data() + begin;
    const size_t cap = std::min(text.size() - begin, kNameLineBuffer - 1);
    const void* lf = std::memchr(line, '\n', cap);
    size_t n = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - line) + 1 : cap;
    n = strnlen(line, n);
    if (n == 0) return;  // fgets would have stopped at a leading NUL too
    names_from_first_line(line, n, delimiter, names);
}

uint64_t file_size(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("[vorna] Cannot probe file: " + path);
    std::fseek(f, 0, SEEK_END);
    const off_t end = ftello(f);
    std::fclose(f);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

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

DistinctSketch sketch_of(WorkerResult& r, size_t column) { return r.sketches.sketch(column); }

std::string file_name_of(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

double elapsed_ms(Clock::time_point from, Clock::time_point to) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<double>(ns) / 1000000.0;
}

// Once tasks may have stopped early, their results must not be used.
void throw_if_stopped(const BuildControl& control, const std::string& path) {
    const uint32_t why = control.stop.load();
    if ((why & BuildControl::kFileChanged) != 0) {
        throw std::runtime_error(kFileChangedMessage + path);
    }
    if ((why & BuildControl::kCancelled) != 0) throw BuildCancelled();
}

constexpr std::chrono::milliseconds kTickInterval{25};

}  // namespace

std::vector<int32_t> settle_untyped_columns(const std::vector<int32_t>& sampled,
                                            const std::vector<WorkerResult>& results) {
    std::vector<int32_t> settled = sampled;
    constexpr auto unknown = static_cast<int32_t>(CellKind::Unknown);
    for (size_t c = 0; c < settled.size(); ++c) {
        if (settled[c] != unknown) continue;
        for (const WorkerResult& r : results) {
            if (c < r.accumulators.size() && r.accumulators[c].type != unknown) {
                settled[c] = r.accumulators[c].type;
                break;
            }
        }
    }
    return settled;
}

std::vector<int32_t> chunks_typed_otherwise(const std::vector<int32_t>& sampled,
                                            const std::vector<int32_t>& settled,
                                            const std::vector<WorkerResult>& results) {
    std::vector<int32_t> out;
    constexpr auto unknown = static_cast<int32_t>(CellKind::Unknown);
    for (size_t k = 0; k < results.size(); ++k) {
        const std::vector<ColumnAccumulator>& accs = results[k].accumulators;
        for (size_t c = 0; c < sampled.size() && c < accs.size(); ++c) {
            if (sampled[c] == unknown && accs[c].type != unknown && accs[c].type != settled[c]) {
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

DatasetProfile ProfileBuilder::build(bool is_sampled, long sample_size, bool correlate) {
    size_t n_cols = 0;
    try {
        return run(is_sampled, sample_size, correlate, n_cols);
    } catch (const std::bad_alloc&) {
        // Everything the build holds is released by now; say what happened.
        throw std::runtime_error(out_of_memory_message("column statistics", path, n_cols));
    }
}

DatasetProfile ProfileBuilder::run(bool is_sampled, long sample_size, bool correlate,
                                   size_t& n_cols_seen) {
    const Clock::time_point t0 = Clock::now();

    CsvFileProbe probe(path, options);
    probe.open();
    std::vector<std::string> names = probe.names();
    // A UTF-16 file is profiled from its UTF-8 decoding: its raw bytes are
    // not text the scanner can read.
    const bool from_decoded = probe.decoded();
    std::string decoded;
    if (from_decoded) decoded = probe.take_decoded_text();
    if (names.empty() && !options.has_header) {
        if (from_decoded) {
            generate_names_from_text(decoded, options.delimiter, names);
        } else {
            generate_names_from_file(path, options.delimiter, names);
        }
    }
    probe.release();
    if (names.empty()) throw std::runtime_error("[vorna] No columns found in: " + path);

    uint64_t size = file_size(path);
    if (from_decoded) size = decoded.size();
    // Named apart from the member it is chosen from: a local `threads`
    // would be read uninitialised in its own initialiser.
    const int32_t thread_count = choose_thread_count(size, this->threads);

    MappedFile mapping(path);
    BuildControl control;
    const char* data = nullptr;
    uint64_t length = 0;
    if (from_decoded) {
        data = decoded.empty() ? nullptr : decoded.data();
        length = decoded.size();
    } else {
        if (!mapping.open()) {
            throw std::runtime_error("ProfileBuilder::build: mmap failed to open file: " + path);
        }
        data = mapping.bytes();
        length = mapping.length();
        // A read past a new end of the file (it shrank) stops the tasks.
        mapping.report_faults_to(&control.stop, BuildControl::kFileChanged);
        if (on_mapped) on_mapped();
    }
    // The type sample reads from the start of the file, wherever the range is.
    const char* const file_start = data;
    const uint64_t file_length = length;
    bool header_in_range = options.has_header;
    if (has_range) {
        if (from_decoded) {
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
        header_in_range = options.has_header && range_begin == 0;
    }

    // Without an escape byte a line feed lies inside quotes exactly when
    // some line ends inside quotes, which the chunk tasks find out anyway as
    // they read every line: so the tasks start at once on cuts found at bare
    // line feeds, and the plan's own pass over the whole file runs only when
    // their answer is not complete (a task stopped on an error first) or not
    // available (sampling stops the tasks early). When a quoted line break
    // turns up, the work is redone as the one chunk the plan would have given.
    const bool speculate =
        thread_count > 1 && length > 0 && options.escape_char == 0 && !is_sampled;
    ChunkPlan plan = speculate ? plan_chunks_at_line_feeds(data, length, thread_count)
                               : plan_chunks(data, length, thread_count, options.quote_char,
                                             options.escape_char);
    const size_t n_cols = names.size();
    n_cols_seen = n_cols;
    if (!forced_kinds.empty() && forced_kinds.size() != n_cols) {
        throw std::invalid_argument("[vorna] " + std::to_string(forced_kinds.size()) +
                                    " column kinds given for " + path + ", which has " +
                                    std::to_string(n_cols) + " columns");
    }
    const std::vector<int32_t> types =
        forced_kinds.empty() ? sample_column_types(file_start, file_length, names.size(), options)
                             : forced_kinds;

    const auto sampled_numeric = static_cast<size_t>(
        std::count_if(types.begin(), types.end(), [](int32_t t) {
            return t == static_cast<int32_t>(CellKind::Int) ||
                   t == static_cast<int32_t>(CellKind::Float) ||
                   t == static_cast<int32_t>(CellKind::Bool);
        }));
    const bool skip_pairs =
        !correlate && sampled_numeric > static_cast<size_t>(kCorrelationColumnLimit);
    if (skip_pairs && verbose()) {
        std::fprintf(stderr,
                     "[vorna info] %zu numeric columns: pre-skipping correlation (too wide). "
                     "Pass correlate=True to force.\n",
                     sampled_numeric);
    }

    // Pair records only among the columns that can end up "int" or "float":
    // those the sample typed so, and those it could not type. A text-only
    // table needs none.
    const PairColumns pair_columns = PairColumns::where(n_cols, [&types](size_t c) {
        const int32_t t = c < types.size() ? types[c] : static_cast<int32_t>(CellKind::Unknown);
        return t == static_cast<int32_t>(CellKind::Int) ||
               t == static_cast<int32_t>(CellKind::Float) ||
               t == static_cast<int32_t>(CellKind::Unknown);
    });
    // Every chunk keeps its own records: when they cannot all fit, the
    // correlations are skipped instead of failing the build.
    bool pairs_too_large = false;
    if (!skip_pairs && pair_columns.size() > 1) {
        const uint64_t limit = pair_memory_limit > 0 ? pair_memory_limit : default_pair_memory_limit();
        const long double need = static_cast<long double>(pair_columns.pair_count()) *
                                 sizeof(PairMoments) * static_cast<long double>(plan.count);
        if (need > static_cast<long double>(limit)) {
            pairs_too_large = true;
            std::fprintf(stderr,
                         "[vorna info] %zu columns may hold numbers: their correlation pairs need "
                         "%.0f MiB, more than the %.0f MiB allowed. Skipping correlation.\n",
                         pair_columns.size(), static_cast<double>(need / 1048576.0L),
                         static_cast<double>(limit) / 1048576.0);
        }
    }
    const bool no_pairs = skip_pairs || pairs_too_large;

    std::vector<WorkerResult> results;
    std::atomic<bool> quoted_line_break{false};
    ThreadPool* pool = nullptr;  // reset to the chunk count of the last run
    // Runs the chunk tasks of `only` (every chunk when empty) with the given
    // column types; the other results stay as they are.
    auto run_chunks = [&](bool check_lines, const std::vector<int32_t>& column_types,
                          const std::vector<int32_t>& only) {
        const int32_t count = plan.count;
        if (only.empty()) {
            results.clear();
            results.resize(static_cast<size_t>(count));
            pool = &calling_thread_pool(static_cast<size_t>(count));
        } else {
            for (int32_t k : only) results[static_cast<size_t>(k)] = WorkerResult{};
        }
        const int64_t row_limit = is_sampled ? static_cast<int64_t>(sample_size / count) : 0;

        // A file cut into one chunk (a quoted line break anywhere forces it)
        // would leave the other cores idle: its task records its cells with
        // a helper thread. Not worth a thread for a small sample.
        constexpr int64_t kHelperFromCells = 65536;
        const bool helper = count == 1 && thread_count >= 2 && n_cols >= 2 &&
                            (row_limit == 0 || row_limit * static_cast<int64_t>(n_cols) >=
                                                   kHelperFromCells) &&
                            helper_thread_allowed();
        if (helper && verbose()) {
            std::fprintf(stderr,
                         "[vorna info] One chunk: its cells are recorded on 2 threads, divided "
                         "by columns.\n");
        }

        std::vector<ChunkTask> tasks(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            ChunkTask& t = tasks[static_cast<size_t>(k)];
            t.options = &options;
            t.worker_index = k;
            t.file_bytes = data;
            t.file_length = length;
            t.chunk_start = plan.starts[static_cast<size_t>(k)];
            t.chunk_end = plan.ends[static_cast<size_t>(k)];
            t.quoted_newline = plan.quoted_newline;
            t.skip_first_line = k == 0 && header_in_range;
            t.column_names = &names;
            t.column_types = &column_types;
            t.results = &results;
            t.row_limit = row_limit;
            t.skip_pairs = no_pairs;
            t.pair_columns = &pair_columns;
            t.helper_threads = helper ? 1 : 0;
            t.quoted_line_break = check_lines ? &quoted_line_break : nullptr;
            t.control = &control;
        }
        control.reset_done();
        PendingTasks chunks;
        chunks.reserve(tasks.size());
        for (const ChunkTask& t : tasks) {
            const bool wanted =
                only.empty() || std::find(only.begin(), only.end(), t.worker_index) != only.end();
            if (!wanted) continue;
            chunks.add(pool->submit([&t] { scan_chunk(t); }));
        }
        if (tick) {
            chunks.wait_all_ticking(
                [&] {
                    if (tick(control.bytes_done(), length)) return true;
                    control.stop.fetch_or(BuildControl::kCancelled);
                    return false;
                },
                kTickInterval);
        } else {
            chunks.wait_all();
        }
    };
    // The plan and the sample read the mapping too.
    throw_if_stopped(control, path);
    run_chunks(speculate, types, {});
    throw_if_stopped(control, path);
    if (speculate) {
        bool redo = quoted_line_break.load();
        if (!redo && std::any_of(results.begin(), results.end(),
                                 [](const WorkerResult& r) { return !r.ok; })) {
            // A task stopped before reading all its lines: only the full
            // pass can tell whether the file needs a single chunk.
            plan = plan_chunks(data, length, thread_count, options.quote_char,
                               options.escape_char);
            redo = plan.quoted_newline;
        }
        if (redo) {
            plan = ChunkPlan{};
            plan.starts = {0};
            plan.ends = {length};
            plan.quoted_newline = true;
            run_chunks(false, types, {});
        }
    }
    // A column the sample left untyped is typed by each task from its own
    // first value; the column takes the kind of the first value in the file
    // (as one chunk would), and the chunks that chose another kind are read
    // again under it, so the chunking changes neither the kind nor a count.
    if (std::all_of(results.begin(), results.end(), [](const WorkerResult& r) { return r.ok; })) {
        const std::vector<int32_t> settled = settle_untyped_columns(types, results);
        const std::vector<int32_t> again = chunks_typed_otherwise(types, settled, results);
        if (!again.empty()) {
            if (verbose()) {
                std::fprintf(stderr,
                             "[vorna info] %zu of %d chunks typed an undecided column otherwise: "
                             "read again.\n",
                             again.size(), plan.count);
            }
            run_chunks(false, settled, again);
        }
        throw_if_stopped(control, path);
    }
    const int32_t n = plan.count;
    const Clock::time_point t1 = Clock::now();

    check_chunk_results(results, path, n_cols);
    int64_t total_rows = 0;
    for (const WorkerResult& r : results) total_rows += r.rows;

    WorkerResult& head = results[0];
    if (n <= 1 || n_cols == 1) {
        for (int32_t w = 1; w < n; ++w) {
            WorkerResult& src = results[static_cast<size_t>(w)];
            for (size_t c = 0; c < n_cols; ++c) {
                head.accumulators[c].merge(src.accumulators[c]);
                head.sketches.merge_column(c, src.sketches);
            }
        }
        if (partial_out == nullptr) {
            for (ColumnAccumulator& acc : head.accumulators) acc.finalize_moments();
        }
    } else {
        // Disjoint column ranges: no two merge tasks touch the same memory.
        const size_t per = (n_cols + static_cast<size_t>(n) - 1) / static_cast<size_t>(n);
        PendingTasks merges;
        merges.reserve(static_cast<size_t>(n));
        for (size_t t = 0; t < static_cast<size_t>(n); ++t) {
            const size_t lo = t * per;
            const size_t hi = std::min(lo + per, n_cols);
            if (lo >= hi) continue;
            const bool finish = partial_out == nullptr;
            merges.add(pool->submit([&results, &head, n, lo, hi, finish] {
                for (size_t c = lo; c < hi; ++c) {
                    for (int32_t w = 1; w < n; ++w) {
                        WorkerResult& src = results[static_cast<size_t>(w)];
                        head.accumulators[c].merge(src.accumulators[c]);
                        head.sketches.merge_column(c, src.sketches);
                    }
                    if (finish) head.accumulators[c].finalize_moments();
                }
            }));
        }
        merges.wait_all_and_rethrow();
    }

    if (!no_pairs && !head.pairs.empty()) {
        for (int32_t w = 1; w < n; ++w) {
            const std::vector<PairMoments>& src = results[static_cast<size_t>(w)].pairs;
            if (src.empty()) continue;
            for (size_t p = 0; p < head.pairs.size(); ++p) head.pairs[p].merge(src[p]);
        }
    }

    const Clock::time_point t2 = Clock::now();
    const double chunks_ms = elapsed_ms(t0, t1);
    const double merge_ms = elapsed_ms(t1, t2);
    if (verbose()) {
        std::fprintf(stderr,
                     "[vorna info] Profiler timing: %d threads processed chunks in %.1f ms | "
                     "Merge took %.1f ms\n",
                     n, chunks_ms, merge_ms);
    }
    if (progress) progress(total_rows);

    if (partial_out != nullptr) {
        PartialState& state = *partial_out;
        state = PartialState{};
        state.source = ProfileSource::Csv;
        state.columns = std::move(head.accumulators);
        state.unsupported.resize(n_cols);
        state.sketches = std::move(head.sketches);
        state.pairs_skipped = no_pairs;
        if (!no_pairs) {
            state.pair_columns = pair_columns;
            state.pairs = std::move(head.pairs);
            // A chunk with no pair-capable rows may leave the records unmade.
            if (state.pairs.empty()) state.pairs = make_pair_array(pair_columns);
        }
        state.correlate = correlate;
        state.sampled = is_sampled;
        state.rows = total_rows;
        state.scan_time_ms = chunks_ms + merge_ms;
        state.sources.push_back(path);
        return DatasetProfile{};
    }

    DatasetProfile out;
    out.file_path = path;
    out.file_name = file_name_of(path);
    out.num_rows = total_rows;
    out.num_cols = static_cast<int64_t>(n_cols);
    out.scan_time_ms = chunks_ms + merge_ms;
    out.is_sampled = is_sampled;
    out.columns.reserve(n_cols);
    // Listing a column's distinct values formats and ranks up to 100 000 of
    // them: on a wide table that is most of the time after the scan, so the
    // columns are finished on the pool, then appended in order.
    std::vector<ColumnProfile> finished(n_cols);
    {
        const size_t tasks = std::min(static_cast<size_t>(n), n_cols);
        PendingTasks finishing;
        finishing.reserve(tasks);
        for (size_t t = 0; t < tasks; ++t) {
            finishing.add(pool->submit([&finished, &head, t, tasks, n_cols] {
                for (size_t c = t; c < n_cols; c += tasks) {
                    finished[c] = build_column_profile(head.accumulators[c], sketch_of(head, c),
                                                       ProfileSource::Csv);
                }
            }));
        }
        finishing.wait_all_and_rethrow();
    }
    for (ColumnProfile& column : finished) append_column(out, std::move(column));

    if (!correlate && (out.num_numeric > kCorrelationColumnLimit || skip_pairs)) {
        out.correlation_skipped = true;
        if (out.num_numeric > kCorrelationColumnLimit) {
            std::fprintf(stderr,
                         "[vorna info] %zu numeric columns exceeds threshold (%zu). Skipping "
                         "correlation. Pass correlate=True to force.\n",
                         static_cast<size_t>(out.num_numeric),
                         static_cast<size_t>(kCorrelationColumnLimit));
        }
    } else if (pairs_too_large) {
        out.correlation_skipped = true;
    } else if (!head.pairs.empty()) {
        out.correlations = compute_correlations(out.columns, head.pairs, pair_columns);
    }
    finish_totals(out);
    // Tearing down the page tables of a large mapping takes about 25 ms a
    // gigabyte: an idle pool thread does it, and the build does not wait
    // for it (the pool does, before its next build or as its thread ends).
    if (pool != nullptr) {
        const MappedFile::Span span = mapping.hand_over();  // unguarded from here
        if (span.bytes != nullptr) pool->submit([span] { MappedFile::unmap(span); });
    }
    return out;
}

}  // namespace vorna
