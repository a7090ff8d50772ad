// Python face of ArrowProfiler. The interpreter lock stays held: the work is
// per batch and the caller's Arrow structures belong to the Python side.
#include <cstdint>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "arrow/arrow_profiler.h"
#include "python/bindings.h"

namespace nb = nanobind;

void bind_arrow_profiler(nb::module_& m) {
    nb::class_<vorna::ArrowProfiler>(m, "ArrowProfiler")
        .def(
            "__init__",
            [](vorna::ArrowProfiler* self, std::string file_name, int64_t total_rows,
               bool detect_dates) {
                new (self) vorna::ArrowProfiler(std::move(file_name), total_rows,
                                                vorna::ArrowFormats::Listed, detect_dates);
            },
            nb::arg("file_name"), nb::arg("total_rows"), nb::arg("detect_dates") = false)
        // uint64_t arguments: nanobind refuses a negative int with TypeError.
        .def(
            "consume_batch",
            [](vorna::ArrowProfiler& self, uint64_t schema_ptr, uint64_t array_ptr) {
                self.consume_batch(static_cast<uintptr_t>(schema_ptr),
                                   static_cast<uintptr_t>(array_ptr));
            },
            nb::arg("schema_ptr"), nb::arg("array_ptr"))
        // Returning the bound record type (rather than a plain object) lets
        // help() show the result as DatasetProfile; the record is moved in.
        .def("finalize", [](vorna::ArrowProfiler& self) {
            return vorna::python::ProfileObject{self.finalize(), {}};
        });
}
