// Column type sample: up to 5000 records from the start of the data decide
// one CellKind per column before any chunk task runs.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/cell_kind.h"
#include "csv/cell.h"
#include "csv/type_sample.h"
#include "csv/record_end.h"
#include "simd/record_split.h"

namespace vorna {

namespace {

constexpr int kSampleRecords = 5000;

struct KindCounts {
    int64_t b = 0;  // boolean
    int64_t i = 0;  // integer
    int64_t z = 0;  // integers that are exactly "0" or "1" (part of i)
    int64_t f = 0;  // real
    int64_t o = 0;  // anything else
    int64_t d = 0;  // ISO dates and date-times (only when dates are read)
};

CellKind decide_without_dates(const KindCounts& k);

// Dates type a column as numbers do beside stray texts: all of it, or at
// least 98% with at most two others (an impossible date among them is a
// mismatch then). Otherwise they count as texts.
CellKind decide(KindCounts k) {
    if (k.d > 0) {
        const int64_t others = k.b + k.i + k.f + k.o;
        if (static_cast<double>(k.d) >= 0.98 * static_cast<double>(k.d + others) && others <= 2)
            return CellKind::Datetime;
        k.o += k.d;
        k.d = 0;
    }
    return decide_without_dates(k);
}

CellKind decide_without_dates(const KindCounts& k) {
    const int64_t t = k.b + k.i + k.f + k.o;
    const double td = static_cast<double>(t);
    if (t == 0) return CellKind::Unknown;
    if (k.o > 0) {
        if (k.b > 0 && static_cast<double>(k.b) >= 0.8 * td) return CellKind::Bool;
        if (static_cast<double>(k.i + k.f) >= 0.98 * td && k.o <= 2) {
            return k.f > 0 ? CellKind::Float : CellKind::Int;
        }
        return CellKind::Str;
    }
    if (k.b > 0) {
        // Booleans beside integers: only 0/1 integers keep the column bool.
        if (k.z == k.i) return k.f == 0 ? CellKind::Bool : CellKind::Float;
        return k.f > 0 ? CellKind::Float : CellKind::Int;
    }
    if (k.f > 0) return CellKind::Float;
    if (k.i > 0) return CellKind::Int;
    return CellKind::Str;
}

}  // namespace

std::vector<CellKind> sample_column_types(const char* data, uint64_t len, size_t n_cols,
                                          const CsvOptions& options) {
    std::vector<CellKind> types(n_cols, CellKind::Unknown);
    if (data == nullptr || len == 0) return types;

    const char quote = options.quote_char;
    const char escape = options.escape_char;
    uint64_t pos = 0;
    if (options.has_header) {
        const void* feed = std::memchr(data, '\n', len);
        pos = len;
        if (feed != nullptr) pos = static_cast<uint64_t>(static_cast<const char*>(feed) - data) + 1;
    }

    std::vector<KindCounts> counts(n_cols);
    std::vector<std::string_view> fields;
    fields.reserve(n_cols + 4);
    thread_local std::string unescape_buffer;

    // Records as the chunk tasks read them (record_end.h), so the sample
    // counts the same records whatever the chunk plan: a blank line, a lone
    // CR included, is not a record.
    int records = 0;
    while (records != kSampleRecords && pos < len) {
        const uint64_t start = pos;
        const uint64_t feed = next_line_feed(data, len, start);
        uint64_t end = feed;
        pos = feed < len ? feed + 1 : len;
        if (feed < len && has_open_quote(data + start, feed - start, quote, escape)) {
            // A record longer than the limit needs no more than the limit
            // and a line end to be recognised as such.
            const uint64_t limit = len - start > kMaxRecordBytes + 2 ? start + kMaxRecordBytes + 2
                                                                     : len;
            end = multi_line_record_end(data, limit, feed, quote, escape);
            pos = end < len ? end + 1 : len;
        }
        uint64_t size = end - start;
        if (size > 0 && data[end - 1] == '\r') --size;
        if (size > kMaxRecordBytes) {
            // Too long to be a record: leave every column to the tasks,
            // which report the record.
            std::string().swap(unescape_buffer);
            return std::vector<CellKind>(n_cols, CellKind::Unknown);
        }
        if (size == 0) continue;
        const std::string_view line(data + start, size);
        split_record(line.data(), line.size(), options.delimiter, quote, escape, fields,
                     unescape_buffer);
        const size_t present = fields.size() < n_cols ? fields.size() : n_cols;
        for (size_t c = 0; c < present; ++c) {
            const std::string_view t = fields[c];
            if (is_null_text(t.data(), t.size()) ||
                (!options.null_token.empty() && t == options.null_token)) {
                continue;
            }
            KindCounts& k = counts[c];
            switch (classify_cell(t.data(), t.size(), options.detect_dates)) {
                case CellKind::Bool: ++k.b; break;
                case CellKind::Int:
                    ++k.i;
                    if (t == "0" || t == "1") ++k.z;
                    break;
                case CellKind::Float: ++k.f; break;
                case CellKind::Datetime: ++k.d; break;
                default: ++k.o; break;
            }
        }
        ++records;
    }

    for (size_t c = 0; c < n_cols; ++c) types[c] = decide(counts[c]);
    // The buffer outlives the call; do not keep a huge record's worth of it.
    if (unescape_buffer.capacity() > (size_t{1} << 20)) std::string().swap(unescape_buffer);
    return types;
}

}  // namespace vorna
