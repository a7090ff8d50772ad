// The escape-free record loops' page mapping and their way back to the
// reference splitter.
#include "simd/row_scan.h"

#include <sys/mman.h>
#include <unistd.h>

namespace vorna {

uint64_t map_in_ahead(const char* data, uint64_t len, uint64_t from) noexcept {
    const uint64_t to = len - from > kMapAheadBytes ? from + kMapAheadBytes : len;
#ifdef MADV_POPULATE_READ
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(data + from) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data + to);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ);
#endif
    return to;
}

bool row_scan_suits(const CsvOptions& o) noexcept {
    auto line_end = [](char c) { return c == '\n' || c == '\r'; };
    return o.escape_char == 0 && !line_end(o.delimiter) && !line_end(o.quote_char) &&
           o.delimiter != o.quote_char;
}

// Out of line: the vector loops come here only for records with unusual
// quoting, and keep their own code small.
__attribute__((noinline)) size_t add_split_row(const RowScanJob& job, BlockRecorder& recorder,
                                               uint64_t start, uint64_t size) {
    std::vector<std::string_view>& fields = *job.fields;
    std::string& buffer = *job.buffer;
    job.split(job.data + start, size, job.delimiter, job.quote, job.escape, fields, buffer);
    if (!recorder.current().add_row(fields, buffer)) {
        // The block's arena is full of other rows' unescaped texts; an empty
        // block takes any row.
        recorder.submit();
        recorder.current().add_row(fields, buffer);
    }
    return fields.size();
}

}  // namespace vorna
