// The escape-free record loop (row_scan.h), written once and compiled per
// instruction set. The including file defines VORNA_SIMD_TARGET and names a
// Lanes struct (lanes_avx512.h, lanes_avx2.h) in its own namespace, then
// includes this file inside that namespace.
//
// Per block, the delimiters and line feeds outside quotes are the field and
// record ends; the loop walks them record by record, the fields of a record
// in a tight run of bit steps straight into the row's cells, and applies the
// general loop's rules at each record end. Quote bytes are looked at one by
// one, and only in blocks that hold some: a record is cut here only when
// each of its quoted fields is one quoted whole, the opening quote first in
// the field and the closing quote last. A record with any other quote goes
// to the splitter.

// Bytes ahead of the block being scanned to ask the memory for: the mapping
// is read once, front to back, and the loop would otherwise wait for each
// new page's first lines.
inline constexpr uint64_t kRowScanPrefetch = 1024;

// Bits of the quotes in a block that are out of place for a quoted whole.
// Without an escape byte the in-quote bits tell the two kinds apart: a quote
// that opens (its bit inside) must start its field, one that closes must be
// followed by a delimiter or the end of its record (a line feed, a CR the
// record end drops, the end of the data). The bytes before an opening quote
// and after a closing one lie outside quotes, so a delimiter or line feed
// there is a field or record end. A doubled quote inside a quoted whole is
// a closing quote followed at once by an opening one: both fit, and the
// closing one is also marked in `doubled`, since its field needs a copy
// with the pair made one quote. `first` is the chunk's first record start.
VORNA_SIMD_TARGET inline uint64_t misplaced_quotes(const char* data, uint64_t len, uint64_t base,
                                                   uint64_t quotes, uint64_t inside,
                                                   uint64_t first, char delimiter, char quote,
                                                   uint64_t& doubled) noexcept {
    uint64_t bad = 0;
    doubled = 0;
    while (quotes != 0) {
        const unsigned j = static_cast<unsigned>(__builtin_ctzll(quotes));
        quotes &= quotes - 1;
        const uint64_t at = base + j;
        bool fits;
        if ((inside >> j) & 1) {
            fits = at == first || data[at - 1] == delimiter || data[at - 1] == '\n' ||
                   data[at - 1] == quote;
        } else if (at + 1 == len) {
            fits = true;
        } else {
            const char next = data[at + 1];
            fits = next == delimiter || next == '\n' ||
                   (next == '\r' && (at + 2 == len || data[at + 2] == '\n'));
            if (next == quote) {
                fits = true;
                doubled |= uint64_t{1} << j;
            }
        }
        if (!fits) bad |= uint64_t{1} << j;
    }
    return bad;
}

// The text between a quoted whole's quotes with each doubled quote made one,
// copied to the block's arena (which the caller checked has room).
inline std::string_view unquote_into(RowBlock& block, const char* s, size_t n, char quote) noexcept {
    char* const out = block.arena.data() + block.arena_used;
    size_t w = 0;
    for (size_t k = 0; k < n; ++k) {
        out[w++] = s[k];
        if (s[k] == quote && k + 1 < n && s[k + 1] == quote) ++k;
    }
    block.arena_used += w;
    return {out, w};
}

VORNA_SIMD_TARGET inline RowScanEnd cut_rows_in_blocks(const RowScanJob& job,
                                                       BlockRecorder& recorder, int64_t& rows) {
    const char* const data = job.data;
    const uint64_t len = job.len;
    const uint64_t stop = job.stop;
    const char delimiter = job.delimiter;
    const char quote = job.quote;
    const bool speculative = job.quoted_line_break != nullptr;
    if (job.start >= stop) return RowScanEnd::Done;

    const int64_t row_limit = job.row_limit;

    RowBlock* block = &recorder.current();
    const size_t n_cols = block->n_cols;
    std::string_view* row = block->next_row();  // the record's cells
    uint64_t record = job.start;                // the record being cut
    const char* field = data + record;          // its field being cut
    size_t ended = 0;                           // fields it has ended so far
    bool quoted = false;                        // it holds a quote
    bool odd = false;  // ... out of place: the splitter cuts the record
    bool doubles = false;  // ... doubled inside a quoted whole
    RowScanEnd why = RowScanEnd::Done;

    // Ends the record at `end`, its line feed or len. False when the loop
    // stops, for the reason in `why`.
    auto end_record = [&](uint64_t end) __attribute__((always_inline)) -> bool {
        uint64_t size = end - record;
        if (size != 0 && data[end - 1] == '\r') --size;
        if (size > kMaxRecordBytes) {
            why = RowScanEnd::RecordTooLong;
            return false;
        }
        const uint64_t next = end + 1;  // past len when the data ends the record
        // A blank line (a lone CR included) is skipped, except as the
        // file's last line: a row of one empty field.
        if (size != 0 || next >= len) {
            size_t count = ended + 1;
            // A record with doubled quotes is copied into the block's arena,
            // unless the arena is short: then the general way takes it.
            if (doubles && !odd && block->arena.size() - block->arena_used < size) odd = true;
            if (odd) {
                count = add_split_row(job, recorder, record, size);
                block = &recorder.current();
            } else {
                const char* last = data + record + size;
                if (ended < n_cols) row[ended] = {field, static_cast<size_t>(last - field)};
                // In a record that is not odd, a field that starts with a
                // quote is a quoted whole: its view leaves out the quotes.
                if (quoted && count == n_cols) {
                    for (size_t m = 0; m < n_cols; ++m) {
                        const std::string_view f = row[m];
                        if (f.empty() || f[0] != quote) continue;
                        row[m] = {f.data() + 1, f.size() - 2};
                        if (doubles) row[m] = unquote_into(*block, row[m].data(), row[m].size(), quote);
                    }
                }
                block->take_row(count == n_cols);
            }
            if (count == n_cols) ++rows;
            if (block->full()) {
                if (speculative && job.quoted_line_break->load(std::memory_order_relaxed)) {
                    why = RowScanEnd::OtherGaveUp;
                    return false;
                }
                recorder.submit();
                block = &recorder.current();
            }
            if (row_limit > 0 && rows >= row_limit) return false;
        }
        record = next;
        if (record >= stop) return false;
        field = data + record;
        ended = 0;
        quoted = false;
        odd = false;
        doubles = false;
        row = block->next_row();
        return true;
    };

    const Lanes::Needles needles = Lanes::needles(delimiter, quote, '\n');
    uint64_t carry = 0;  // all ones when a quote is open before the block
    uint64_t mapped_to = job.start;  // page tables filled up to here
    for (uint64_t base = job.start; base < len; base += 64) {
        if (base >= mapped_to) {
            // Every few megabytes: the build may have been stopped (Ctrl-C,
            // or the file shrank and the rest reads as zeros).
            if (BuildControl* const control = job.control; control != nullptr) {
                if (control->stopped()) return RowScanEnd::Stopped;
                control->set_done(job.chunk, base - job.start);
            }
            mapped_to = map_in_ahead(data, len, base);
        }
        if (base + kRowScanPrefetch < len) __builtin_prefetch(data + base + kRowScanPrefetch);
        uint64_t delims, quotes, feeds;
        Lanes::block_masks(data, base, len, needles, delims, quotes, feeds);
        const uint64_t inside = prefix_xor(quotes) ^ carry;
        carry = uint64_t{0} - (inside >> 63);
        uint64_t seps = delims & ~inside;
        uint64_t ends = feeds & ~inside;
        // A speculative chunk gives up at the first record with a line feed
        // inside quotes; otherwise such a line feed is a field byte.
        const uint64_t broken = speculative ? feeds & inside : 0;
        uint64_t doubled = 0;
        const uint64_t bad = quotes != 0 ? misplaced_quotes(data, len, base, quotes, inside,
                                                            job.start, delimiter, quote, doubled)
                                         : 0;
        // The bits that concern the record they fall in (misplaced quotes
        // are quotes too), cleared record by record.
        uint64_t marks = quotes | broken;
        const char* const bytes = data + base;
        for (;;) {
            // The current record's bits in this block: those below its end.
            const uint64_t below = ends != 0 ? (ends & (0 - ends)) - 1 : ~uint64_t{0};
            if ((marks & below) != 0) {
                const uint64_t mine = marks & below;
                if ((mine & broken) != 0) return RowScanEnd::LineBreakInQuotes;
                quoted = true;
                odd |= (mine & bad) != 0;
                doubles |= (mine & doubled) != 0;
            }
            uint64_t s = seps & below;
            if (ended + static_cast<unsigned>(__builtin_popcountll(s)) <= n_cols) {
                // The common case, every field within the row: no check per field.
                std::string_view* cell = row + ended;
                for (; s != 0; s &= s - 1) {
                    const char* at = bytes + __builtin_ctzll(s);
                    *cell++ = {field, static_cast<size_t>(at - field)};
                    field = at + 1;
                }
                ended = static_cast<size_t>(cell - row);
            } else {
                // A record with more fields than columns: malformed, only
                // counted past the row's cells.
                for (; s != 0; s &= s - 1) {
                    const char* at = bytes + __builtin_ctzll(s);
                    if (ended < n_cols) row[ended] = {field, static_cast<size_t>(at - field)};
                    ++ended;
                    field = at + 1;
                }
            }
            if (ends == 0) break;
            seps &= ~below;
            marks &= ~below;
            const uint64_t at = base + static_cast<unsigned>(__builtin_ctzll(ends));
            ends &= ends - 1;
            if (!end_record(at)) return why;
        }
    }
    // The data ends the last record without a line feed; an open quote
    // there leaves it to the splitter.
    if (record < len) {
        odd |= carry != 0;
        if (!end_record(len)) return why;
    }
    return RowScanEnd::Done;
}

VORNA_SIMD_TARGET inline RowScanEnd scan_rows_in_blocks(const RowScanJob& job,
                                                        BlockRecorder& recorder, int64_t& rows) {
    // Counted in a local, which the stores into the row blocks cannot alias.
    int64_t counted = rows;
    const RowScanEnd end = cut_rows_in_blocks(job, recorder, counted);
    rows = counted;
    return end;
}
