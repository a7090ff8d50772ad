/*
 * Names, cuts and kinds of a CSV file are gathered here in a fixed order. The names come first,
 * from a probe of the file or, without a header, from its mapped bytes; plan_file_ranges then
 * takes the cuts and the column kinds from one mapping. Its last step asks that mapping whether
 * the file changed, so a plan is returned only after the check.
 */
#include "csv/range_plan.h"

#include <stdexcept>

#include "csv/chunk_plan.h"
#include "csv/file_probe.h"
#include "csv/generated_names.h"
#include "csv/mapped_file.h"
#include "csv/type_sample.h"

namespace vorna {

namespace {

std::vector<std::string> names_of(const std::string& path, const CsvOptions& options,
                                  const MappedFile* mapping, bool whole_file_only) {
    CsvFileProbe probe(path, options);
    probe.open();
    if (whole_file_only && probe.decoded()) {
        throw std::invalid_argument("[vorna] " + path +
                                    " is UTF-16 text: it is read as a whole after decoding, "
                                    "not in byte ranges");
    }
    std::vector<std::string> names = probe.names();
    probe.release();
    // A null mapping turns this fallback off. plan_file_ranges passes null because its mapping is
    // not open yet, and makes the same names itself afterwards.
    if (names.empty() && !options.has_header && mapping != nullptr && mapping->bytes() != nullptr)
        names = generated_column_names(mapping->bytes(), mapping->length(), options);
    return names;
}

}  // namespace

std::vector<std::string> csv_column_names(const std::string& path, const CsvOptions& options) {
    MappedFile mapping(path);
    // With a header the probe alone supplies the names, so the file is not mapped.
    if (!options.has_header) mapping.open();
    return names_of(path, options, &mapping, false);
}

RangePlan plan_file_ranges(const std::string& path, const CsvOptions& options, int32_t parts) {
    if (parts < 1) throw std::invalid_argument("[vorna] parts must be at least 1");
    MappedFile mapping(path);
    RangePlan out;
    // Runs before the mapping is opened, so UTF-16 text is refused without being mapped.
    out.names = names_of(path, options, nullptr, true);
    if (!mapping.open()) throw std::runtime_error("[vorna] Cannot map file: " + path);
    if (out.names.empty() && !options.has_header)
        out.names = generated_column_names(mapping.bytes(), mapping.length(), options);
    if (out.names.empty()) throw std::runtime_error("[vorna] No columns found in: " + path);
    const char* data = mapping.bytes();
    const uint64_t length = mapping.length();
    out.file_size = length;
    const ChunkPlan plan = plan_chunks(data, length, parts, options.quote_char, options.escape_char);
    out.starts = plan.starts;
    out.ends = plan.ends;
    // Needs the final names: their count sets how many columns are sampled.
    out.kinds = sample_column_types(data, length, out.names.size(), options);
    // Comes after the last read of the mapped bytes; checked earlier, it would miss a change made
    // during the cutting or sampling.
    if (mapping.changed()) {
        throw std::runtime_error("[vorna] The file changed while it was being read: " + path);
    }
    return out;
}

}  // namespace vorna
