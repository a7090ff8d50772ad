#pragma once
// Profiling of an Arrow C stream (ArrowArrayStream): the batches are pulled
// one at a time, counted as they come and recorded by an ArrowProfiler, so
// no more than one batch is held beyond the statistics.

#include <cstdint>
#include <functional>
#include <string>

#include "arrow/arrow_profiler.h"

struct ArrowArrayStream;

namespace vorna {

class ThreadPool;

// Reads every batch of `stream` into `profiler` and returns the number of
// rows read. Takes the stream over: it is released on every way out, and
// each batch as soon as it is recorded. A stream whose schema is not a
// struct (a single array's stream) is read as a one-column table. A stream
// without batches still fixes the profiler's columns. `source` names the
// stream in messages. `after_batch`, when set, runs after every batch with
// the rows read so far; an exception from it ends the read.
int64_t consume_arrow_stream(ArrowProfiler& profiler, ArrowArrayStream& stream,
                             const std::string& source, ThreadPool* pool,
                             const std::function<void(int64_t)>& after_batch = {});

}  // namespace vorna
