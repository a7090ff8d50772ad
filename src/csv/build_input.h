#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csv/csv_options.h"
#include "csv/mapped_file.h"

namespace vorna {

// What the first stage of a CSV build hands on: the column names and the
// bytes the rows are read from. The file is opened and mapped once, by the
// probe, which hands its mapping over (or, for a UTF-16 file, its decoded
// UTF-8 text). Not movable: the row bytes may point into `decoded`.
struct BuildInput {
    BuildInput() = default;
    BuildInput(const BuildInput&) = delete;
    BuildInput& operator=(const BuildInput&) = delete;

    std::vector<std::string> names;
    std::unique_ptr<MappedFile> mapping;  // null when the rows come from `decoded`
    std::string decoded;                  // the UTF-8 form of a UTF-16 file
    bool from_decoded = false;

    const char* data() const noexcept {
        if (from_decoded) return decoded.empty() ? nullptr : decoded.data();
        return mapping ? mapping->bytes() : nullptr;
    }
    uint64_t length() const noexcept {
        if (from_decoded) return decoded.size();
        return mapping ? mapping->length() : 0;
    }
};

// Reads the header through the probe (or generates the names col_0, col_1,
// ... from the first record when the file has none) and keeps the probe's
// mapping for the rows. Throws the probe's failures unchanged, then
// "[vorna] No columns found in: PATH", then "ProfileBuilder::build: mmap
// failed to open file: PATH" for a file whose header could be read but that
// cannot be mapped.
void read_build_input(const std::string& path, const CsvOptions& options, BuildInput& input);

}  // namespace vorna
