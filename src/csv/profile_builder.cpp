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
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/cell_kind.h"
#include "core/column_finalize.h"
#include "core/distinct_sketch.h"
#include "core/pair_moments.h"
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

DistinctSketch sketch_of(WorkerResult& r, size_t column) {
    return DistinctSketch(r.registers.data() + column * kSketchRegisters);
}

std::string file_name_of(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

double elapsed_ms(Clock::time_point from, Clock::time_point to) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<double>(ns) / 1000000.0;
}

}  // namespace

void check_chunk_results(const std::vector<WorkerResult>& results) {
    for (size_t k = 0; k < results.size(); ++k) {
        const WorkerResult& r = results[k];
        if (r.ok) continue;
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
    // this->threads: the local below would otherwise be read in its own initialiser.
    const int32_t threads = choose_thread_count(size, this->threads);

    MappedFile mapping(path);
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
    }

    // Without an escape byte a line feed lies inside quotes exactly when
    // some line ends inside quotes, which the chunk tasks find out anyway as
    // they read every line: so the tasks start at once on cuts found at bare
    // line feeds, and the plan's own pass over the whole file runs only when
    // their answer is not complete (a task stopped on an error first) or not
    // available (sampling stops the tasks early). When a quoted line break
    // turns up, the work is redone as the one chunk the plan would have given.
    const bool speculate = threads > 1 && length > 0 && options.escape_char == 0 && !is_sampled;
    ChunkPlan plan = speculate ? plan_chunks_at_line_feeds(data, length, threads)
                               : plan_chunks(data, length, threads, options.quote_char,
                                             options.escape_char);
    const std::vector<int32_t> types = sample_column_types(data, length, names.size(), options);
    const size_t n_cols = names.size();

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

    std::vector<WorkerResult> results;
    std::atomic<bool> quoted_line_break{false};
    ThreadPool* pool = nullptr;  // reset to the chunk count of the last run
    auto run_chunks = [&](bool check_lines) {
        const int32_t count = plan.count;
        results.clear();
        results.resize(static_cast<size_t>(count));
        pool = &calling_thread_pool(static_cast<size_t>(count));
        const int64_t row_limit = is_sampled ? static_cast<int64_t>(sample_size / count) : 0;

        // A file cut into one chunk (a quoted line break anywhere forces it)
        // would leave the other cores idle: its task records its cells with
        // a helper thread. Not worth a thread for a small sample.
        constexpr int64_t kHelperFromCells = 65536;
        const bool helper = count == 1 && threads >= 2 && n_cols >= 2 &&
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
            t.skip_first_line = k == 0 && options.has_header;
            t.column_names = &names;
            t.column_types = &types;
            t.results = &results;
            t.row_limit = row_limit;
            t.skip_pairs = skip_pairs;
            t.helper_threads = helper ? 1 : 0;
            t.quoted_line_break = check_lines ? &quoted_line_break : nullptr;
        }
        PendingTasks chunks;
        chunks.reserve(tasks.size());
        for (const ChunkTask& t : tasks) chunks.add(pool->submit([&t] { scan_chunk(t); }));
        chunks.wait_all();
    };
    run_chunks(speculate);
    if (speculate) {
        bool redo = quoted_line_break.load();
        if (!redo && std::any_of(results.begin(), results.end(),
                                 [](const WorkerResult& r) { return !r.ok; })) {
            // A task stopped before reading all its lines: only the full
            // pass can tell whether the file needs a single chunk.
            plan = plan_chunks(data, length, threads, options.quote_char, options.escape_char);
            redo = plan.quoted_newline;
        }
        if (redo) {
            plan = ChunkPlan{};
            plan.starts = {0};
            plan.ends = {length};
            plan.quoted_newline = true;
            run_chunks(false);
        }
    }
    const int32_t n = plan.count;
    const Clock::time_point t1 = Clock::now();

    check_chunk_results(results);
    int64_t total_rows = 0;
    for (const WorkerResult& r : results) total_rows += r.rows;

    WorkerResult& head = results[0];
    if (n <= 1 || n_cols == 1) {
        for (int32_t w = 1; w < n; ++w) {
            WorkerResult& src = results[static_cast<size_t>(w)];
            for (size_t c = 0; c < n_cols; ++c) {
                head.accumulators[c].merge(src.accumulators[c]);
                sketch_of(head, c).merge(sketch_of(src, c));
            }
        }
        for (ColumnAccumulator& acc : head.accumulators) acc.finalize_moments();
    } else {
        // Disjoint column ranges: no two merge tasks touch the same memory.
        const size_t per = (n_cols + static_cast<size_t>(n) - 1) / static_cast<size_t>(n);
        PendingTasks merges;
        merges.reserve(static_cast<size_t>(n));
        for (size_t t = 0; t < static_cast<size_t>(n); ++t) {
            const size_t lo = t * per;
            const size_t hi = std::min(lo + per, n_cols);
            if (lo >= hi) continue;
            merges.add(pool->submit([&results, &head, n, lo, hi] {
                for (size_t c = lo; c < hi; ++c) {
                    for (int32_t w = 1; w < n; ++w) {
                        WorkerResult& src = results[static_cast<size_t>(w)];
                        head.accumulators[c].merge(src.accumulators[c]);
                        sketch_of(head, c).merge(sketch_of(src, c));
                    }
                    head.accumulators[c].finalize_moments();
                }
            }));
        }
        merges.wait_all_and_rethrow();
    }

    if (!skip_pairs && !head.pairs.empty()) {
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
    } else if (!head.pairs.empty()) {
        out.correlations = compute_correlations(out.columns, head.pairs);
    }
    finish_totals(out);
    // Tearing down the page tables of a large mapping takes about 25 ms a
    // gigabyte: an idle pool thread does it, and the build does not wait
    // for it (the pool does, before its next build or as its thread ends).
    if (pool != nullptr) {
        const MappedFile::Span span = mapping.hand_over();
        if (span.bytes != nullptr) pool->submit([span] { MappedFile::unmap(span); });
    }
    return out;
}

}  // namespace vorna
