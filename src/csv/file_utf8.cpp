// Whether a whole file is UTF-8, at the speed of the vector check.
#include "csv/file_utf8.h"

#include <stdexcept>

#include "csv/mapped_file.h"
#include "csv/regular_file.h"
#include "simd/utf8_prefix.h"

namespace vorna {

int64_t file_utf8_prefix(const std::string& path) {
    check_regular_file(path);
    MappedFile mapping(path);
    if (!mapping.open()) throw std::runtime_error("[vorna] Cannot map file: " + path);
    if (mapping.bytes() == nullptr) return -1;
    const uint64_t valid = utf8_prefix(mapping.bytes(), mapping.length());
    // A file cut short while it was read reads as zeros past its new end:
    // valid UTF-8 that is not the file's.
    if (mapping.changed()) {
        throw std::runtime_error("[vorna] The file changed while it was being read: " + path);
    }
    return valid == mapping.length() ? -1 : static_cast<int64_t>(valid);
}

}  // namespace vorna
