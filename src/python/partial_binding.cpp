// Python face of partial profiles: PartialProfile (merge, finalize, bytes,
// pickling) and the CSV entries that make them: partial_csv, plan_ranges,
// csv_column_names. Long work runs without the interpreter lock.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "core/cell_kind.h"
#include "core/partial_codec.h"
#include "core/partial_state.h"
#include "csv/profile_builder.h"
#include "csv/range_plan.h"
#include "python/bindings.h"

namespace nb = nanobind;
using namespace nb::literals;
using vorna::python::PartialObject;

namespace {

// Connects Python to partial profiles: makes them from a CSV file, a byte range or a buffer,
// merges them, converts them to and from bytes, and finishes them. The CSV entries check their
// options, set up a ProfileBuilder and meet in build_partial, which runs the build without the
// interpreter lock. Column kinds cross the border as names, so the kinds returned by plan_ranges
// can be passed back to the entries that read each range. Python objects are touched only while
// the lock is held, which is why results are first gathered in C++ values.
std::vector<std::string> kind_names(const std::vector<vorna::CellKind>& kinds) {
    std::vector<std::string> out;
    out.reserve(kinds.size());
    for (vorna::CellKind k : kinds) out.emplace_back(vorna::type_name(k));
    return out;
}

// The reverse of kind_names: each name is compared with what type_name gives for the listed kinds,
// so the spelling must match exactly. A kind added to CellKind has to be added to this array too,
// or its own name is refused. The invalid_argument reaches Python as ValueError.
std::vector<vorna::CellKind> kind_codes(const std::vector<std::string>& names) {
    constexpr vorna::CellKind kKinds[] = {vorna::CellKind::Unknown, vorna::CellKind::Int,
                                          vorna::CellKind::Float,   vorna::CellKind::Str,
                                          vorna::CellKind::Bool,    vorna::CellKind::Datetime};
    std::vector<vorna::CellKind> out;
    out.reserve(names.size());
    for (const std::string& n : names) {
        const vorna::CellKind* found = nullptr;
        for (const vorna::CellKind& k : kKinds)
            if (n == vorna::type_name(k)) found = &k;
        if (found == nullptr) {
            throw std::invalid_argument("unknown column kind '" + n +
                                        "': expected one of int, float, str, bool, datetime, "
                                        "unknown");
        }
        out.push_back(*found);
    }
    return out;
}

PartialObject decode(nb::bytes data) {
    // Pointer and size are read while the lock is held; the data parameter owns a reference, so
    // the bytes stay alive during the unlocked decoding.
    const auto* p = static_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    nb::gil_scoped_release unlocked;  // the bytes object is immutable
    return PartialObject{vorna::decode_partial(p, n)};
}

// Written straight into a bytes object taken at the size bound and then
// trimmed (in place: a shrinking realloc), so megabytes of sets are not
// copied once more from a string.
nb::bytes encode(const PartialObject& self) {
    // The bound must be no smaller than the encoded form, since it is both the size of the
    // allocation and the limit handed to the encoder.
    const size_t bound = vorna::encoded_partial_bound(self.state);
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound));
    if (out == nullptr) throw nb::python_error();
    size_t written = 0;
    try {
        written = vorna::encode_partial_into(self.state, PyBytes_AS_STRING(out), bound);
    } catch (...) {
        // No wrapper owns the raw object yet, so it has to be given back by hand before the
        // exception goes on.
        Py_DECREF(out);
        throw;
    }
    // Bytes past written were never filled in and must not reach Python. Resizing is allowed here
    // because nobody else holds a reference to the new object yet; an exact fit skips it.
    if (written != bound && _PyBytes_Resize(&out, static_cast<Py_ssize_t>(written)) != 0)
        throw nb::python_error();  // out was freed and set to null
    return nb::steal<nb::bytes>(out);
}

PartialObject& merge(PartialObject& self, const PartialObject& other) {
    // p.merge(p) would otherwise read the same state that it is changing, so a clone serves as the
    // source.
    if (&self == &other) {
        const vorna::PartialState copy = other.state.clone();
        vorna::merge_partial(self.state, copy);
    } else {
        vorna::merge_partial(self.state, other.state);
    }
    return self;
}

std::vector<std::string> column_names(const PartialObject& self) {
    std::vector<std::string> out;
    for (const vorna::ColumnAccumulator& a : self.state.columns) out.push_back(a.name);
    return out;
}

// Takes the kinds from the accumulators in column order, so the list lines up with column_names.
std::vector<std::string> kinds(const PartialObject& self) {
    std::vector<vorna::CellKind> kinds;
    for (const vorna::ColumnAccumulator& a : self.state.columns) kinds.push_back(a.type);
    return kind_names(kinds);
}

// Builds the partial the builder is set up for: under the given column
// kinds and chunk threads, without the interpreter lock.
PartialObject build_partial(vorna::ProfileBuilder& builder,
                            const std::optional<std::vector<std::string>>& kinds, int32_t threads,
                            bool is_sampled, int64_t sample_size, bool correlate) {
    // Without kinds the builder's own setting stays as it is. Names are translated before the lock
    // is released and before any reading, so a misspelt kind fails early.
    if (kinds) builder.forced_kinds = kind_codes(*kinds);
    builder.threads = threads;
    PartialObject out;
    // The builder writes through this pointer, so out has to outlive the build call. If build
    // throws, the half-filled out is dropped and the lock is taken again on the way out.
    builder.partial_out = &out.state;
    {
        nb::gil_scoped_release unlocked;
        builder.build(is_sampled, sample_size, correlate);
    }
    return out;
}

PartialObject partial_csv(const std::string& path,
                          std::optional<std::pair<uint64_t, uint64_t>> byte_range,
                          std::optional<std::vector<std::string>> kinds, bool is_sampled,
                          int64_t sample_size, bool correlate, int32_t delimiter,
                          int32_t quote_char, int32_t escape_char, const std::string& encoding,
                          int32_t threads, bool detect_dates) {
    // Character codes arrive as integers, such as 44 for a comma and 34 for a double quote, and
    // are checked before the builder is given the path.
    vorna::CsvOptions options =
        vorna::python::checked_csv_options(delimiter, quote_char, escape_char, encoding);
    options.detect_dates = detect_dates;
    vorna::ProfileBuilder builder(path, options);
    // A separate flag marks that a range was given, so the range (0, 0) is distinct from none at
    // all. The end is exclusive.
    if (byte_range) {
        builder.has_range = true;
        builder.range_begin = byte_range->first;
        builder.range_end = byte_range->second;
    }
    return build_partial(builder, kinds, threads, is_sampled, sample_size, correlate);
}

// A read-only view of a Python buffer (bytes, bytearray, memoryview, mmap),
// held until it goes out of scope; the owner cannot resize it meanwhile.
class HeldBuffer {
public:
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so a memoryview with a stride is refused
    // with the exporter's error. When this throws, the destructor does not run, and no view is
    // released that was never obtained.
    explicit HeldBuffer(nb::handle source) {
        if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) throw nb::python_error();
    }
    // A copy would release the same view a second time.
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() { PyBuffer_Release(&view_); }  // the interpreter lock is held again here
    const char* data() const noexcept { return static_cast<const char*>(view_.buf); }
    uint64_t size() const noexcept { return static_cast<uint64_t>(view_.len); }

private:
    Py_buffer view_{};
};

PartialObject partial_csv_block(nb::handle data, const std::vector<std::string>& names,
                                std::optional<std::vector<std::string>> kinds, bool has_header,
                                const std::string& name, bool is_sampled, int64_t sample_size,
                                bool correlate, int32_t delimiter, int32_t quote_char,
                                int32_t escape_char, int32_t threads, bool detect_dates) {
    vorna::CsvOptions options =
        vorna::python::checked_csv_options(delimiter, quote_char, escape_char, "auto");
    options.has_header = has_header;
    options.detect_dates = detect_dates;
    // Declared before the builder, so it is destroyed after it: the pointer handed over below
    // stays valid for the builder's whole life. It also outlasts the unlocked scope in
    // build_partial, so the view is released with the lock held.
    const HeldBuffer bytes(data);
    vorna::ProfileBuilder builder(name, options);
    // Tells the builder to work from the bytes given here; name, passed where partial_csv passes a
    // path, then only labels the source.
    builder.has_given_bytes = true;
    builder.given_bytes = bytes.data();
    builder.given_length = bytes.size();
    builder.given_names = names;
    return build_partial(builder, kinds, threads, is_sampled, sample_size, correlate);
}

nb::dict plan_ranges(const std::string& path, int32_t parts, int32_t delimiter,
                     int32_t quote_char, int32_t escape_char, const std::string& encoding,
                     bool detect_dates) {
    vorna::CsvOptions options =
        vorna::python::checked_csv_options(delimiter, quote_char, escape_char, encoding);
    options.detect_dates = detect_dates;
    // Lives outside the unlocked scope because the list and dict below are made from it, and
    // creating Python objects needs the lock.
    vorna::RangePlan plan;
    {
        nb::gil_scoped_release unlocked;
        plan = vorna::plan_file_ranges(path, options, parts);
    }
    // starts and ends are parallel: starts 0, 500 with ends 500, 900 become [(0, 500), (500,
    // 900)]. Each pair can serve as byte_range in partial_csv.
    nb::list ranges;
    for (size_t i = 0; i < plan.starts.size(); ++i)
        ranges.append(nb::make_tuple(plan.starts[i], plan.ends[i]));
    nb::dict out;
    out["ranges"] = ranges;
    out["kinds"] = kind_names(plan.kinds);
    out["names"] = plan.names;
    out["size"] = plan.file_size;
    return out;
}

std::vector<std::string> csv_column_names(const std::string& path, int32_t delimiter,
                                          int32_t quote_char, int32_t escape_char,
                                          const std::string& encoding) {
    const vorna::CsvOptions options =
        vorna::python::checked_csv_options(delimiter, quote_char, escape_char, encoding);
    // Held until return, which is fine because the result is a vector of C++ strings; its
    // conversion to a Python list comes after this function has ended and the lock is back.
    nb::gil_scoped_release unlocked;
    return vorna::csv_column_names(path, options);
}

// For 3 rows, 2 columns and one source the text says "3 rows, 2 columns, 1 source"; no sources
// reads "0 sources". A sampled partial has "sampled" added at the end.
std::string repr(const PartialObject& self) {
    const vorna::PartialState& s = self.state;
    return "<PartialProfile: " + std::to_string(s.rows) + " rows, " +
           std::to_string(s.columns.size()) + " columns, " + std::to_string(s.sources.size()) +
           (s.sources.size() == 1 ? " source" : " sources") + (s.sampled ? ", sampled>" : ">");
}

}  // namespace

// merge returns its own left side under the reference policy, so Python gets the same object back
// and calls can be chained. Pickling uses the same encoding as to_bytes; __setstate__ constructs
// in place with placement new, because the object that nanobind hands it has not been initialised
// yet.
void bind_partial_profile(nb::module_& m) {
    nb::class_<PartialObject>(
        m, "PartialProfile",
        "The unfinished state of a profile: merge partials of the same columns, "
        "finalize() into a DatasetProfile, or send them as bytes (to_bytes, from_bytes, "
        "pickle).")
        .def("merge", &merge, "other"_a, nb::rv_policy::reference,
             "Folds other (the same columns in the same order) into this partial and "
             "returns it. Raises ValueError naming the first column that differs.")
        .def(
            "finalize",
            [](const PartialObject& self) {
                return make_python_profile(vorna::finalize_partial(self.state));
            },
            nb::sig("def finalize(self) -> DatasetProfile"),
            "The finished profile; the partial stays usable.")
        .def("to_bytes", &encode, "The partial in its documented binary form.")
        .def_static("from_bytes", &decode, "data"_a,
                    "A partial from to_bytes(); ValueError on bytes that are not one.")
        .def("__getstate__", &encode)
        .def("__setstate__",
             [](PartialObject& self, nb::bytes data) { new (&self) PartialObject(decode(data)); })
        .def("copy", [](const PartialObject& self) { return PartialObject{self.state.clone()}; })
        .def_prop_ro("column_names", &column_names)
        .def_prop_ro("kinds", &kinds)
        .def_prop_ro("num_rows", [](const PartialObject& self) { return self.state.rows; })
        .def_prop_ro("is_sampled", [](const PartialObject& self) { return self.state.sampled; })
        .def_prop_ro("sources", [](const PartialObject& self) { return self.state.sources; })
        .def_prop_ro("warnings", [](const PartialObject& self) { return self.state.warnings; })
        .def("__repr__", &repr);

    // The none() marks let Python pass None explicitly for byte_range and kinds; it arrives as an
    // empty optional.
    m.def("partial_csv", &partial_csv, "path"_a, "byte_range"_a.none() = nb::none(),
          "kinds"_a.none() = nb::none(), "is_sampled"_a = false, "sample_size"_a = 1000000,
          "correlate"_a = false, "delimiter"_a = 44, "quote_char"_a = 34, "escape_char"_a = 0,
          "encoding"_a = "auto", "threads"_a = 0, "detect_dates"_a = false,
          "The unfinished profile of a CSV file, or of bytes [start, end) of it read under "
          "the given column kinds (see plan_ranges). threads: chunks read at once (0: "
          "chosen from the file size and the cores, at most 8).");
    m.def("_partial_csv_block", &partial_csv_block, "data"_a, "names"_a,
          "kinds"_a.none() = nb::none(), "has_header"_a = false, "name"_a = "<block>",
          "is_sampled"_a = false, "sample_size"_a = 1000000, "correlate"_a = false,
          "delimiter"_a = 44, "quote_char"_a = 34, "escape_char"_a = 0, "threads"_a = 0,
          "detect_dates"_a = false,
          "The unfinished profile of CSV text held in a buffer (whole records, UTF-8), "
          "under the given names and column kinds; its first line is a header only when "
          "has_header. name: the source it is reported as. Private to vorna.");
    // parts is an upper limit, so callers should go by the length of the returned list, not by the
    // number they asked for.
    m.def("plan_ranges", &plan_ranges, "path"_a, "parts"_a, "delimiter"_a = 44,
          "quote_char"_a = 34, "escape_char"_a = 0, "encoding"_a = "auto",
          "detect_dates"_a = false,
          "Cuts a CSV file into at most `parts` byte ranges at line starts and fixes its "
          "column kinds: {'ranges': [(start, end)], 'kinds', 'names', 'size'}.");
    m.def("csv_column_names", &csv_column_names, "path"_a, "delimiter"_a = 44,
          "quote_char"_a = 34, "escape_char"_a = 0, "encoding"_a = "auto",
          "The column names the CSV road gives a file.");
}
