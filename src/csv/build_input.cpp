// First stage of a CSV build: names and row bytes from one open of the file.
#include "csv/build_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "csv/file_probe.h"

namespace vorna {

namespace {

constexpr size_t kNameLineBuffer = 65536;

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

// The first line as fgets reads it from a file of these bytes: after a
// UTF-8 mark, up to and including the first line feed, at most 65535 bytes,
// cut at a NUL byte.
void generate_names_from_bytes(const char* text, size_t size, char delimiter,
                               std::vector<std::string>& names) {
    const size_t begin = has_utf8_mark(text, size) ? 3 : 0;
    if (text == nullptr || begin >= size) return;
    const char* line = text + begin;
    const size_t cap = std::min(size - begin, kNameLineBuffer - 1);
    const void* lf = std::memchr(line, '\n', cap);
    size_t n = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - line) + 1 : cap;
    n = strnlen(line, n);
    // fgets stops at a leading NUL too; a mapped file never has one here
    // (the probe refuses it as binary), a decoded one may.
    if (n == 0) return;
    names_from_first_line(line, n, delimiter, names);
}

// For a file that cannot be mapped: the build fails right after, but first
// reports missing columns as it would for any file.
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
            generate_names_from_bytes(input.data(), input.length(), options.delimiter,
                                      input.names);
            if (input.mapping && input.mapping->changed()) {
                throw std::runtime_error("[vorna] The file changed while it was being read: " +
                                         path);
            }
        } else {
            generate_names_from_file(path, options.delimiter, input.names);
        }
    }
    if (input.names.empty()) throw std::runtime_error("[vorna] No columns found in: " + path);
    if (!input.from_decoded && !input.mapping) {
        throw std::runtime_error("ProfileBuilder::build: mmap failed to open file: " + path);
    }
}

}  // namespace vorna
