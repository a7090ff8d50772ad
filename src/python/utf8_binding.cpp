// Python face of the native UTF-8 check that vorna's encoding detection
// runs over a whole file before the engine reads it.
#include <cstdint>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "csv/file_utf8.h"
#include "python/bindings.h"

namespace nb = nanobind;
using namespace nb::literals;

void bind_utf8_check(nb::module_& m) {
    m.def(
        "_utf8_prefix",
        [](const std::string& path) {
            // The path is already a C++ string here, so the scan touches no Python object and
            // other Python threads can run meanwhile. The guard retakes the lock before the result
            // is converted.
            nb::gil_scoped_release unlocked;
            return vorna::file_utf8_prefix(path);
        },
        "path"_a,
        "The byte offset of the first byte of the file that is not well-formed\n"
        "UTF-8 (the start of the sequence that is wrong or cut off by the end),\n"
        "or -1 when the whole file is UTF-8. Private to vorna.");
    m.def(
        "_utf8_prefix_buffer",
        [](nb::handle data) {
            Py_buffer view{};
            // On failure Python has already set the exception, which python_error carries out, and
            // there is no view to release.
            if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw nb::python_error();
            uint64_t good = 0;
            {
                // The held view keeps the memory in place while other threads run. The inner block
                // ends first because PyBuffer_Release needs the interpreter lock back.
                nb::gil_scoped_release unlocked;
                good = vorna::utf8_prefix_in_parts(static_cast<const char*>(view.buf),
                                                   static_cast<uint64_t>(view.len), 1);
            }
            // A good prefix as long as the buffer means no bad byte: for the three bytes 'a', 'b',
            // 0xFF the prefix is 2 and 2 is returned.
            const bool whole = good == static_cast<uint64_t>(view.len);
            PyBuffer_Release(&view);
            return whole ? int64_t{-1} : static_cast<int64_t>(good);
        },
        "data"_a,
        "_utf8_prefix for bytes in memory (any buffer), on the calling thread. Private "
        "to vorna.");
}
