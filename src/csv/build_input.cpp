// First stage of a CSV build: names and row bytes from one open of the file.
#include "csv/build_input.h"

#include <cstdio>
#include <stdexcept>

#include "csv/file_probe.h"
#include "csv/generated_names.h"

namespace vorna {

namespace {

constexpr size_t kUnmappedHeadBytes = 65536;

// For a file that cannot be mapped: the build fails right after, but first
// reports missing columns as it would for any file. Only whether there is a
// name matters, so the head of the file is enough.
std::vector<std::string> generate_names_from_file(const std::string& path,
                                                  const CsvOptions& options) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    std::string head(kUnmappedHeadBytes, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    return generated_column_names(head.data(), head.size(), options);
}

}  // namespace

void read_build_input(const std::string& path, const CsvOptions& options, BuildInput& input) {
    CsvFileProbe probe(path, options);
    probe.open();
    input.names = probe.names();
    // A UTF-16 file is profiled from its UTF-8 decoding: its raw bytes are
    // not text the scanner can read.
    input.from_decoded = probe.decoded();
    if (input.from_decoded) input.decoded = probe.take_decoded_text();
    input.mapping = probe.take_mapping();
    probe.release();

    if (input.names.empty() && !options.has_header) {
        if (input.from_decoded || input.mapping) {
            input.names = generated_column_names(input.data(), input.length(), options);
            if (input.mapping && input.mapping->changed()) {
                throw std::runtime_error("[vorna] The file changed while it was being read: " +
                                         path);
            }
        } else {
            input.names = generate_names_from_file(path, options);
        }
    }
    if (input.names.empty()) throw std::runtime_error("[vorna] No columns found in: " + path);
    if (!input.from_decoded && !input.mapping) {
        throw std::runtime_error("ProfileBuilder::build: mmap failed to open file: " + path);
    }
}

}  // namespace vorna
