// `profile`: the CSV entry. A thin layer: check the character codes and the
// encoding, run the builder without the interpreter lock, hand the record to
// Python by move.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "core/records.h"
#include "csv/build_control.h"
#include "csv/csv_options.h"
#include "csv/profile_builder.h"
#include "python/bindings.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

const char* const kProfileDoc =
    "Profile a CSV/Excel/JSON/Parquet file.\n"
    "\n"
    "Example::\n"
    "\n"
    "    import vorna as vn\n"
    "    p = vn.profile('data.csv')\n"
    "    print(p.num_rows)\n";

// Compared unsigned so that every negative code is refused along with the
// ones above 255.
char checked_byte(int32_t code, const char* name) {
    if (static_cast<uint32_t>(code) > 255u)
        throw std::invalid_argument(std::string(name) + " must be a byte");
    return static_cast<char>(static_cast<unsigned char>(code));
}

bool is_utf16_name(const std::string& encoding) {
    return encoding == "utf-16" || encoding == "utf-16-le" || encoding == "utf-16-be";
}

vorna::CsvOptions checked_options(int32_t delimiter, int32_t quote_char, int32_t escape_char,
                                  const std::string& encoding) {
    vorna::CsvOptions options;
    options.delimiter = checked_byte(delimiter, "delimiter");
    options.quote_char = checked_byte(quote_char, "quote_char");
    options.escape_char = checked_byte(escape_char, "escape_char");
    options.encoding = encoding;
    // The rows are always scanned as 8-bit text; only the header reader knows
    // UTF-16, so a declared UTF-16 file would be profiled as garbage.
    if (is_utf16_name(encoding))
        throw std::invalid_argument(
            "UTF-16 input must be normalized by CSVAdapter before native profiling");
    return options;
}

vorna::python::ProfileObject profile(const std::string& path, bool show_progress, bool is_sampled,
                                     int64_t sample_size, bool correlate, int32_t delimiter,
                                     int32_t quote_char, int32_t escape_char,
                                     const std::string& encoding, bool detect_dates) {
    vorna::CsvOptions options = checked_options(delimiter, quote_char, escape_char, encoding);
    options.detect_dates = detect_dates;

    vorna::python::ProfileObject result;
    {
        vorna::ProfileBuilder builder(path, options);
        // build calls it without the interpreter lock: it must not touch Python.
        if (show_progress) builder.progress = [](int64_t) {};
        nb::gil_scoped_release unlocked;  // retaken on every way out
        result.record = builder.build(is_sampled, sample_size, correlate);
    }
    return result;
}

const char* const kProfileWithProgressDoc =
    "The CSV profile of ``profile``, interruptible: while the chunks are scanned,\n"
    "the calling thread takes the interpreter lock about every 25 ms to run the\n"
    "signal handlers (so Ctrl-C raises KeyboardInterrupt within a fraction of a\n"
    "second) and to call ``on_progress(bytes_done, bytes_total)`` when it is not\n"
    "None. An exception from either stops the scan at the next block of rows and\n"
    "is raised from this call; the file's mapping is released and the thread's\n"
    "worker pool stays usable. Prints nothing itself. ``has_header=False`` reads\n"
    "the first record as data and names the columns col_0, col_1, ...\n"
    "``detect_dates=True`` types ISO-8601 date and date-time cells as datetime.\n";

// The hook runs on the calling thread between waits for the chunk tasks; it
// holds the interpreter lock only for its own call.
vorna::python::ProfileObject profile_with_progress(
    const std::string& path, nb::object on_progress, bool is_sampled, int64_t sample_size,
    bool correlate, int32_t delimiter, int32_t quote_char, int32_t escape_char,
    const std::string& encoding, bool has_header, bool detect_dates) {
    vorna::CsvOptions options = checked_options(delimiter, quote_char, escape_char, encoding);
    options.has_header = has_header;
    options.detect_dates = detect_dates;
    vorna::python::ProfileObject result;
    std::exception_ptr raised;  // destroyed with the lock held
    vorna::ProfileBuilder builder(path, options);
    builder.tick = [&](uint64_t done, uint64_t total) {
        nb::gil_scoped_acquire locked;
        try {
            if (PyErr_CheckSignals() != 0) throw nb::python_error();
            if (!on_progress.is_none()) on_progress(done, total);
            return true;
        } catch (...) {
            raised = std::current_exception();
            return false;
        }
    };
    try {
        nb::gil_scoped_release unlocked;
        result.record = builder.build(is_sampled, sample_size, correlate);
    } catch (const vorna::BuildCancelled&) {
        if (raised) std::rethrow_exception(raised);
        throw;
    }
    return result;
}

}  // namespace

vorna::CsvOptions vorna::python::checked_csv_options(int32_t delimiter, int32_t quote_char,
                                                     int32_t escape_char,
                                                     const std::string& encoding) {
    return checked_options(delimiter, quote_char, escape_char, encoding);
}

void bind_progress_entry(nb::module_& m) {
    m.def("profile_with_progress", &profile_with_progress, "path"_a,
          "on_progress"_a.none() = nb::none(), "is_sampled"_a = false, "sample_size"_a = 1000000,
          "correlate"_a = false, "delimiter"_a = 44, "quote_char"_a = 34, "escape_char"_a = 0,
          "encoding"_a = "auto", "has_header"_a = true, "detect_dates"_a = false,
          kProfileWithProgressDoc);
}

void bind_profile_entry(nb::module_& m) {
    m.def("profile", &profile, "path"_a, "show_progress"_a = true, "is_sampled"_a = false,
          "sample_size"_a = 1000000, "correlate"_a = false, "delimiter"_a = 44, "quote_char"_a = 34,
          "escape_char"_a = 0, "encoding"_a = "auto", "detect_dates"_a = false, kProfileDoc);
}
