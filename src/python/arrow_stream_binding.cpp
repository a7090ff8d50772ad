// Python face of the stream road: ArrowStreamProfiler takes Arrow streams
// through the PyCapsule interface (`__arrow_c_stream__`), with the
// interpreter lock released while batches are pulled, decoded and recorded.
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "arrow/arrow_c_abi.h"
#include "arrow/arrow_profiler.h"
#include "arrow/arrow_stream.h"
#include "core/partial_state.h"
#include "csv/calling_thread_pool.h"
#include "python/bindings.h"

namespace nb = nanobind;

namespace {

// Feeds one or more Arrow streams into a single ArrowProfiler and hands out a finished or a
// partial profile. consume_stream takes the stream out of its capsule, releases the interpreter
// lock for the read and takes it back between batches for signals and the progress callback. The
// row total grows only after a stream has been read to its end. A failure during a read sets a
// flag that is not cleared again, and from then on consume_stream, finalize and partial refuse to
// work, since the profiler may hold part of a stream.
constexpr unsigned kMaxThreads = 8;
constexpr const char* kCapsuleName = "arrow_array_stream";

// Thrown from the between-batches check, with the interpreter's error set.
struct Interrupted {};

class StreamProfiler {
public:
    // profiler_ is built from name_, not from the moved-from argument, which relies on name_ being
    // declared before profiler_. The total of 0 is a placeholder: finalize and partial set the
    // real one from rows_.
    StreamProfiler(std::string name, int threads, bool detect_dates)
        : name_(std::move(name)),
          threads_(threads),
          profiler_(name_, 0, vorna::ArrowFormats::Extended, detect_dates) {}

    int64_t consume_stream(nb::handle source, nb::object on_batch) {
        if (failed_) {
            throw std::runtime_error("[vorna] Arrow stream '" + name_ +
                                     "': an earlier stream failed midway, so this profile "
                                     "would be partial; start a new ArrowStreamProfiler");
        }
        // Owning a reference keeps the capsule, and with it the struct that given points to, alive
        // until the stream has been moved out.
        nb::object capsule = nb::borrow(source);
        if (!PyCapsule_CheckExact(capsule.ptr())) {
            if (!nb::hasattr(source, "__arrow_c_stream__")) {
                throw nb::type_error(("expected an Arrow stream: a PyCapsule named "
                                      "'arrow_array_stream' or an object with "
                                      "__arrow_c_stream__, got " +
                                      std::string(nb::type_name(source.type()).c_str()))
                                         .c_str());
            }
            capsule = source.attr("__arrow_c_stream__")();
        }
        if (!PyCapsule_IsValid(capsule.ptr(), kCapsuleName)) {
            throw nb::type_error(
                "expected a PyCapsule named 'arrow_array_stream' from __arrow_c_stream__");
        }
        auto* given =
            static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.ptr(), kCapsuleName));
        // A null release callback is how the Arrow C interface marks a released stream, so passing
        // the same capsule twice ends here. The errors up to this point leave failed_ unset
        // because no batch has been recorded; the profiler can still take another stream.
        if (given == nullptr || given->release == nullptr) {
            throw std::runtime_error("[vorna] Arrow stream '" + name_ +
                                     "' was already consumed: its capsule holds a released "
                                     "stream");
        }
        // Fetched before the stream is moved out: if setting up the pool throws, the capsule still
        // owns an unread stream.
        vorna::ThreadPool* pool = pool_for_this_thread();
        // Move the stream out; the capsule's destructor then finds it released.
        ArrowArrayStream stream = *given;
        given->release = nullptr;

        // Between batches: Ctrl-C, and the caller's progress display with
        // the rows of every stream so far.
        const int64_t rows_before = rows_;
        // Runs inside the unlocked read below, hence the lock taken first. If earlier streams gave
        // 100 rows and this one has reached 50, on_batch receives 150.
        auto after_batch = [&on_batch, rows_before](int64_t rows) {
            nb::gil_scoped_acquire lock;
            if (PyErr_CheckSignals() != 0) throw Interrupted{};
            if (!on_batch.is_none()) {
                try {
                    on_batch(rows_before + rows);
                } catch (nb::python_error& e) {
                    // Puts the Python exception back as the interpreter's current error, because
                    // Interrupted itself carries nothing. The handler in consume_stream picks it
                    // up from there.
                    e.restore();
                    throw Interrupted{};
                }
            }
        };
        try {
            int64_t rows = 0;
            {
                // This scope ends before either handler below runs, also when an exception unwinds
                // it, so they hold the interpreter lock again.
                nb::gil_scoped_release unlocked;
                rows = vorna::consume_arrow_stream(profiler_, stream, name_, pool, after_batch);
            }
            // Reached only when the whole stream was read; a failed stream leaves rows_ at its
            // former value.
            rows_ += rows;
            return rows;
        } catch (Interrupted&) {
            failed_ = true;
            // This constructor takes over the error that is set in the interpreter, so the caller
            // sees the original KeyboardInterrupt or callback exception.
            throw nb::python_error();
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    nb::object finalize() {
        if (failed_) {
            throw std::runtime_error("[vorna] Arrow stream '" + name_ +
                                     "' failed midway; no profile is made from part of it");
        }
        // The total is known only now, as streams do not announce their length up front; partial
        // sets it the same way and may do so repeatedly.
        profiler_.set_total_rows(rows_);
        return nb::cast(vorna::python::ProfileObject{profiler_.finalize(), {}},
                        nb::rv_policy::move);
    }

    // The statistics of every stream so far, unfinished; the profiler goes on.
    vorna::python::PartialObject partial() {
        if (failed_) {
            throw std::runtime_error("[vorna] Arrow stream '" + name_ +
                                     "' failed midway; no partial profile is made from part of it");
        }
        profiler_.set_total_rows(rows_);
        return vorna::python::PartialObject{profiler_.partial()};
    }

    int64_t rows() const noexcept { return rows_; }
    const std::string& name() const noexcept { return name_; }

private:
    // The calling thread's pool, reset once per thread that uses this
    // profiler (not per stream: a lazy frame comes as many small streams).
    vorna::ThreadPool* pool_for_this_thread() {
        // Zero or a negative count means one thread per core. On 16 cores that gives 8, a request
        // for 12 also gives 8, and an unknown core count gives 1.
        unsigned threads = static_cast<unsigned>(threads_);
        if (threads_ <= 0) {
            const unsigned hw = std::thread::hardware_concurrency();
            threads = std::min(hw > 0 ? hw : 1u, kMaxThreads);
        }
        threads = std::min(threads, kMaxThreads);
        // One thread needs no pool: null is passed on to the stream reader.
        if (threads < 2) return nullptr;
        // After a fork the calling thread keeps its id, but the pool held
        // here has no threads in this process: its tasks would never run.
        if (pool_ == nullptr || pool_thread_ != std::this_thread::get_id() ||
            pool_process_ != ::getpid()) {
            pool_ = &vorna::calling_thread_pool(threads);
            pool_thread_ = std::this_thread::get_id();
            pool_process_ = ::getpid();
        }
        return pool_;
    }

    std::string name_;
    int threads_;
    vorna::ArrowProfiler profiler_;
    int64_t rows_ = 0;
    bool failed_ = false;
    // Not owned: it refers to the pool of the calling thread. The thread and process ids below
    // record for whom it was set up, and a mismatch in either makes pool_for_this_thread fetch it
    // again.
    vorna::ThreadPool* pool_ = nullptr;
    std::thread::id pool_thread_;
    pid_t pool_process_ = 0;
};

}  // namespace

// The defaults given here make an unnamed profiler with automatic threads. on_batch must accept
// None, its default, which after_batch tests before calling.
void bind_arrow_stream_profiler(nb::module_& m) {
    nb::class_<StreamProfiler>(
        m, "ArrowStreamProfiler",
        "Profiles Arrow streams (the PyCapsule interface, __arrow_c_stream__) batch by "
        "batch.\n\n"
        "threads: workers recording the columns of a batch (0: one per core, at most 8; "
        "1: the calling thread alone). Several streams with the same columns make one "
        "table.")
        .def(nb::init<std::string, int, bool>(), nb::arg("name") = "<dataframe>",
             nb::arg("threads") = 0, nb::arg("detect_dates") = false)
        .def("consume_stream", &StreamProfiler::consume_stream, nb::arg("stream"),
             nb::arg("on_batch") = nb::none(),
             "Reads every batch of a stream (a capsule or an object with "
             "__arrow_c_stream__); returns its row count. on_batch, when given, is "
             "called after every batch with the rows of all streams so far; an "
             "exception from it ends the read.")
        .def("finalize", &StreamProfiler::finalize,
             nb::sig("def finalize(self) -> DatasetProfile"))
        .def_prop_ro("rows", &StreamProfiler::rows)
        .def("partial", &StreamProfiler::partial,
             nb::sig("def partial(self) -> PartialProfile"),
             "The unfinished statistics of every stream so far (a PartialProfile); the "
             "profiler stays usable.")
        .def_prop_ro("name", &StreamProfiler::name);
}
