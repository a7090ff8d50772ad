#include "core/partial_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "core/cell_kind.h"
#include "core/int_window.h"
#include "core/distinct_sketch.h"
#include "core/value_sample.h"
#include "simd/kernel_table.h"

namespace vorna {

namespace {

constexpr uint8_t kSampled = 1, kCorrelate = 2, kPairsSkipped = 4;
constexpr uint8_t kPure = 1, kSumOverflow = 2, kZone = 32;
// Bits 2-4 of the same flags byte: the datetime unit.
constexpr int kUnitShift = 2;
constexpr uint8_t kUnitMask = 7;
constexpr uint8_t kSparseSketch = 0, kDenseSketch = 1;
// Largest register rank (sketch_rank).
constexpr uint8_t kMaxRank = 51;

[[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument("[vorna] Cannot read partial profile: " + what);
}

// Little-endian stores and loads: one move on a little-endian machine.
template <class T>
void store_le(char* p, T v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    }
}
template <class T>
T load_le(const uint8_t* p) noexcept {
    T v;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        uint64_t u = 0;
        for (size_t i = 0; i < sizeof v; ++i) u |= static_cast<uint64_t>(p[i]) << (8 * i);
        v = static_cast<T>(u);
    }
    return v;
}

// Writes into a buffer of fixed capacity, taken from encoded_partial_bound:
// the output is allocated once, by the caller, and never moved or copied
// (a Python bytes object is filled in place). Passing the capacity is a
// bug in that bound, refused rather than written past.
class ByteWriter {
public:
    ByteWriter(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
    // n more bytes at the end, to be filled in place (a set's values: one
    // size check for all of them instead of one per value).
    char* extend(size_t n) {
        if (n > capacity_ - size_)
            throw std::logic_error("[vorna] partial profile: the encoded size bound fell short");
        char* at = out_ + size_;
        size_ += n;
        return at;
    }
    void u8(uint8_t v) { *extend(1) = static_cast<char>(v); }
    void u16(uint16_t v) { store_le(extend(2), v); }
    void u32(uint32_t v) { store_le(extend(4), v); }
    void u64(uint64_t v) { store_le(extend(8), v); }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    void count(size_t n) {
        if (n > UINT32_MAX) throw std::length_error("[vorna] partial profile: a list too long");
        u32(static_cast<uint32_t>(n));
    }
    void text(std::string_view s) {
        count(s.size());
        raw(s.data(), s.size());
    }
    void raw(const void* p, size_t n) {
        char* at = extend(n);
        if (n != 0) std::memcpy(at, p, n);
    }
    size_t size() const noexcept { return size_; }
    char* at(size_t offset) noexcept { return out_ + offset; }
    void truncate(size_t n) noexcept { size_ = n; }

private:
    char* out_;
    size_t capacity_;
    size_t size_ = 0;
};

class ByteReader {
public:
    ByteReader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    size_t left() const noexcept { return static_cast<size_t>(end_ - p_); }
    uint8_t u8(const char* what) { return static_cast<uint8_t>(le(1, what)); }
    uint16_t u16(const char* what) { return static_cast<uint16_t>(le(2, what)); }
    uint32_t u32(const char* what) { return static_cast<uint32_t>(le(4, what)); }
    uint64_t u64(const char* what) { return le(8, what); }
    int32_t i32(const char* what) { return static_cast<int32_t>(u32(what)); }
    int64_t i64(const char* what) { return static_cast<int64_t>(u64(what)); }
    double f64(const char* what) {
        const uint64_t bits = u64(what);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // A count of items of at least `item_bytes` bytes each, checked against
    // the bytes left, so a damaged count cannot make the caller reserve.
    size_t count(const char* what, size_t item_bytes) {
        const uint32_t n = u32(what);
        if (item_bytes > 0 && n > left() / item_bytes) {
            fail(std::string(what) + ": " + std::to_string(n) + " items of at least " +
                 std::to_string(item_bytes) + " bytes announced, but only " +
                 std::to_string(left()) + " bytes are left");
        }
        return n;
    }
    std::string_view bytes(size_t n, const char* what) {
        need(n, what);
        std::string_view v(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return v;
    }
    std::string text(const char* what) {
        const size_t n = count(what, 1);
        return std::string(bytes(n, what));
    }

private:
    void need(size_t n, const char* what) const {
        if (n > left()) {
            fail(std::string("truncated: ") + what + " needs " + std::to_string(n) +
                 " bytes, only " + std::to_string(left()) + " are left");
        }
    }
    uint64_t le(int n, const char* what) {
        need(static_cast<size_t>(n), what);
        uint64_t v = 0;
        if (n == 8) {
            v = load_le<uint64_t>(p_);
        } else {
            for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
        }
        p_ += n;
        return v;
    }
    const uint8_t* p_;
    const uint8_t* end_;
};

bool finite(double x) noexcept { return std::fabs(x) <= kMaxFiniteDouble; }
// A binary64 with these bits all set is an infinity or a NaN.
constexpr uint64_t kExponentBits = 0x7ff0000000000000ULL;

// A scale moment_scale_for can give: kZeroScale, or one within the
// exponents of finite doubles.
void check_scale(int32_t scale, const std::string& where) {
    if (scale != kZeroScale && (scale < -1100 || scale > 1024))
        fail(where + ": moment scale " + std::to_string(scale) + " is outside [-1100, 1024]");
}

// ---- one column ------------------------------------------------------------
// A new field is written and read here, in the same place on both sides,
// and the format version goes up.

void write_strings(ByteWriter& w, const std::vector<std::string>& list) {
    w.count(list.size());
    for (const std::string& s : list) w.text(s);
}

std::vector<std::string> read_strings(ByteReader& r, const char* what) {
    const size_t n = r.count(what, 4);
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(r.text(what));
    return out;
}

// ---- exact sets --------------------------------------------------------------
// A set is listed in the order of its hash table's slots, with the table's
// size: the reader builds a table of that size from that order walking it
// forward, where inserting the values in no order missed the cache once per
// value (a 12-column partial of ~200 000 values took 24 ms to decode). The
// size is a hint, checked against the count (slots_from_hint): a damaged one
// slows the read down and allocates no more than the count allows.
//
// Each set's counts follow its values, in the same order, so the reader
// records every value with its count in one insert: a form byte, then
// (form 1) a byte per value, the count itself from 1 to 255 and 0 for a
// larger one, whose u64 values follow as a list in the same order. A set
// whose values all came once (ids, keys) costs the form byte alone.

constexpr uint8_t kCountsAllOne = 0, kCountsBytes = 1;

// The counts of one set as its values are written: the form byte goes at
// `at` and the n count bytes right after it, the last bytes of the output
// until finish() (which drops them when every count is 1).
class CountsOut {
public:
    CountsOut(ByteWriter& w, size_t n) : w_(w), at_(w.size()) { w.extend(1 + n); }
    // Where the count bytes go; taken after every extend of the set.
    void start() { next_ = reinterpret_cast<uint8_t*>(w_.at(at_ + 1)); }
    void put(uint64_t c) {
        ones_ &= c == 1;
        if (c <= 255) {
            *next_++ = static_cast<uint8_t>(c);
        } else {
            *next_++ = 0;
            large_.push_back(c);
        }
    }
    void finish() {
        if (ones_) {
            w_.truncate(at_);
            w_.u8(kCountsAllOne);
            return;
        }
        *w_.at(at_) = static_cast<char>(kCountsBytes);
        w_.count(large_.size());
        char* out = w_.extend(8 * large_.size());
        for (uint64_t c : large_) {
            store_le(out, c);
            out += 8;
        }
    }

private:
    ByteWriter& w_;
    size_t at_;
    uint8_t* next_ = nullptr;
    std::vector<uint64_t> large_;
    bool ones_ = true;
};

// n 8-byte values and then their counts, from `walk`, which hands each
// (value bits, count) pair to the function it is given in the set's order.
template <class Walk>
void write_words_with_counts(ByteWriter& w, size_t n, Walk&& walk) {
    const size_t values_at = w.size();
    w.extend(8 * n);
    CountsOut counts(w, n);
    counts.start();
    char* out = w.at(values_at);
    walk([&](uint64_t bits, uint64_t c) {
        store_le(out, bits);
        out += 8;
        counts.put(c);
    });
    counts.finish();
}

// The values of a set held in a hash table (numbers, the integer list) and
// then their counts: the zero first when recorded, then the table's keys
// in the walk for_each_table_run makes, the order in which the reader puts
// them straight into their slots. `walk(zero, run, slot)` hands over every
// slot, empty ones as (0, 0), in runs or one by one: each is copied to where
// the next value goes and the place moves on only past a key, so the walk
// over a table a quarter or more empty, in no pattern, takes no branch per
// slot.
template <class Walk>
void write_table_with_counts(ByteWriter& w, size_t n, Walk&& walk) {
    const size_t values_at = w.size();
    // One value more: the empty slots after the last key land there.
    w.extend(8 * n + 8);
    char* out = w.at(values_at);
    std::vector<uint8_t> bytes(n + 1);
    std::vector<uint64_t> large;
    size_t at = 0, keys = 0;
    bool ones = true;
    const auto count_byte = [&](uint64_t c) {
        if (__builtin_expect(c > 255, 0)) large.push_back(c);
        return static_cast<uint8_t>(c > 255 ? 0 : c);
    };
    // Slots in a row, their counts of any width. The state in locals for the
    // loop: its byte stores could alias anything the lambda reaches through
    // memory, which kept every variable there (a store and reload per slot).
    const auto copy_run = [&](const uint64_t* run_keys, const auto* run_counts, size_t m) {
        size_t a = at, k = keys;
        bool o = ones;
        uint8_t* const cb = bytes.data();
        for (size_t i = 0; i < m; ++i) {
            const uint64_t key = run_keys[i];
            const uint64_t c = run_counts[i];
            const bool full = key != 0;
            store_le(out + 8 * a, key);
            cb[a] = count_byte(c);
            o &= (c == 1) | !full;
            k += full;
            // Held at n: a set that lists more keys than its size is
            // refused below, after writing nothing out of place.
            a = a + full < n ? a + full : n;
        }
        at = a;
        keys = k;
        ones = o;
    };
    walk(
        [&](uint64_t bits, uint64_t c) {
            store_le(out, bits);
            bytes[0] = count_byte(c);
            ones &= c == 1;
            at = 1;
            keys = 1;
        },
        copy_run, [&](uint64_t key, uint64_t c) { copy_run(&key, &c, 1); });
    if (keys != n) throw std::logic_error("[vorna] partial profile: a set's size miscounted");
    w.truncate(values_at + 8 * n);
    if (ones) {
        w.u8(kCountsAllOne);
        return;
    }
    w.u8(kCountsBytes);
    w.raw(bytes.data(), n);
    w.count(large.size());
    char* big = w.extend(8 * large.size());
    for (uint64_t c : large) {
        store_le(big, c);
        big += 8;
    }
}

// The counts of n values as read, already checked (read_counts).
class CountsIn {
public:
    CountsIn() = default;
    CountsIn(const uint8_t* bytes, const uint8_t* large) : bytes_(bytes), large_(large) {}
    uint64_t next() noexcept {
        if (bytes_ == nullptr) return 1;
        const uint8_t b = *bytes_++;
        if (b != 0) return b;
        const uint64_t c = load_le<uint64_t>(large_);
        large_ += 8;
        return c;
    }

private:
    const uint8_t* bytes_ = nullptr;  // null: every count is 1
    const uint8_t* large_ = nullptr;
};

// Reads the counts of n values and takes their sum from `budget` (the
// values the column recorded that these sets may still hold): a sum past
// it, a large count below 256 or a count of zero is refused here, before
// anything is recorded.
CountsIn read_counts(ByteReader& r, size_t n, uint64_t& budget, const std::string& col,
                     const char* what) {
    const uint8_t form = r.u8("count form");
    if (form == kCountsAllOne) {
        if (n > budget)
            fail(col + ": the counts of its " + what + " add up to more than the " +
                 std::to_string(budget) + " values left to it");
        budget -= n;
        return {};
    }
    if (form != kCountsBytes)
        fail(col + ": count form " + std::to_string(form) + " of its " + what + ", expected 0 or 1");
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.bytes(n, "counts").data());
    uint64_t sum = 0;
    size_t zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += bytes[i];
        zeros += bytes[i] == 0;
    }
    const size_t m = r.count("large counts", 8);
    if (m != zeros)
        fail(col + ": " + std::to_string(m) + " large counts listed for the " +
             std::to_string(zeros) + " values of its " + what + " that need one");
    const auto* large = reinterpret_cast<const uint8_t*>(r.bytes(8 * m, "large counts").data());
    for (size_t i = 0; i < m; ++i) {
        const uint64_t c = load_le<uint64_t>(large + 8 * i);
        if (c < 256) fail(col + ": a large count of " + std::to_string(c) + " in its " + what);
        if (c > UINT64_MAX - sum) sum = UINT64_MAX;
        else sum += c;
    }
    if (sum > budget)
        fail(col + ": the counts of its " + what + " add up to more than the " +
             std::to_string(budget) + " values left to it");
    budget -= sum;
    return CountsIn(bytes, large);
}

void write_text_set(ByteWriter& w, const ExactTextState& set) {
    w.u8(set.overflowed() ? 1 : 0);
    const size_t n = set.size();
    w.count(n);
    w.u32(static_cast<uint32_t>(set.table_slots()));
    // The lengths, the bytes and the counts, each a run of its own, filled
    // in one walk of the table.
    const size_t bytes = set.text_bytes();
    const size_t lengths_at = w.size();
    w.extend(4 * n);
    w.u64(bytes);
    const size_t blob_at = w.size();
    w.extend(bytes);
    CountsOut counts(w, n);
    counts.start();
    char* len_out = w.at(lengths_at);
    char* out = w.at(blob_at);
    size_t left = bytes;
    set.for_each_in_table_order([&](std::string_view t, uint64_t c) {
        if (t.size() > left) throw std::logic_error("[vorna] partial profile: a text set's bytes miscounted");
        store_le(len_out, static_cast<uint32_t>(t.size()));
        len_out += 4;
        // An empty text may have no storage at all: no copy from null.
        if (!t.empty()) std::memcpy(out, t.data(), t.size());
        out += t.size();
        left -= t.size();
        counts.put(c);
    });
    if (left != 0) throw std::logic_error("[vorna] partial profile: a text set's bytes miscounted");
    counts.finish();
}

// Values in a window go as its bits (100 000 ids in 12.5 KiB instead of
// 800), the others as a list in table order.
constexpr uint8_t kSetList = 0, kSetWindow = 1;

// A window holding some value: its first value, its bits and its counts.
// Bits counted from the first value, not from where the window happens to
// start: the same values always give the same bytes. They are the window's
// own words shifted down to the first value.
void write_window(ByteWriter& w, const IntWindow& window) {
    const std::vector<uint64_t>& in = window.words();
    size_t k0 = 0, k1 = 0;
    while (in[k0] == 0) ++k0;
    for (size_t k = k0; k < in.size(); ++k)
        if (in[k] != 0) k1 = k;
    const int shift = std::countr_zero(in[k0]);
    const uint64_t first = window.first_value() + 64 * k0 + static_cast<uint64_t>(shift);
    const uint64_t last =
        window.first_value() + 64 * k1 + static_cast<uint64_t>(63 - std::countl_zero(in[k1]));
    const size_t n_words = static_cast<size_t>((last - first) / 64 + 1);
    w.u64(first);
    w.count(n_words);
    char* words = w.extend(8 * n_words);
    for (size_t j = 0; j < n_words; ++j) {
        uint64_t word = in[k0 + j] >> shift;
        if (shift != 0 && k0 + j + 1 <= k1) word |= in[k0 + j + 1] << (64 - shift);
        store_le(words + 8 * j, word);
    }
    CountsOut counts(w, window.size());
    counts.start();
    window.for_each_counted([&](int64_t, uint64_t c) { counts.put(c); });
    counts.finish();
}

// Numbers of a few decimals held as integers in a window (see
// ExactNumberState::window) go as those integers' window, after the number
// of decimals and the sign of a zero among them.
void write_number_set(ByteWriter& w, const ExactNumberState& set) {
    w.u8(set.overflowed() ? 1 : 0);
    const IntWindow* window = set.window();
    if (window != nullptr && window->size() > 0) {
        w.u8(kSetWindow);
        w.u8(static_cast<uint8_t>(set.decimal_digits()));
        w.u8(set.negative_zero() ? 1 : 0);
        write_window(w, *window);
        return;
    }
    w.u8(kSetList);
    const size_t n = set.size();
    w.count(n);
    w.u32(static_cast<uint32_t>(set.table_slots()));
    write_table_with_counts(w, n, [&](auto&& zero, auto&& run, auto&& slot) {
        set.for_each_table_run(zero, run, slot);
    });
}

void write_int_set(ByteWriter& w, const ExactIntState& set) {
    w.u8(set.overflowed() ? 1 : 0);
    const IntWindow* window = set.window();
    size_t uints = 0;
    set.for_each_uint([&](uint64_t) { ++uints; });
    const size_t ints = set.size() - uints;
    if (window != nullptr && window->size() > 0) {
        w.u8(kSetWindow);
        write_window(w, *window);
    } else {
        w.u8(kSetList);
        w.count(ints);
        w.u32(static_cast<uint32_t>(set.signed_table_slots()));
        write_table_with_counts(w, ints, [&](auto&& zero, auto&& run, auto&& slot) {
            set.for_each_signed_run(zero, run, slot);
        });
    }
    w.count(uints);
    write_words_with_counts(w, uints, [&](auto&& put) { set.for_each_uint_counted(put); });
}

// The exact set's entries past the limit never exist: the set overflows
// and empties first.
void check_set_size(size_t n, const char* what) {
    if (n > kExactDistinctLimit) {
        fail(std::string(what) + ": " + std::to_string(n) + " values, more than the " +
             std::to_string(kExactDistinctLimit) + " an exact set holds");
    }
}

// An overflowed set has given its values up.
void check_overflow_empty(bool overflowed, size_t n, const std::string& col, const char* what) {
    if (overflowed && n > 0)
        fail(col + ": " + what + " is marked overflowed but lists " + std::to_string(n) +
             " values");
}

// `budget`: the texts the column recorded; an exact set's counts add up to
// exactly that.
void read_text_set(ByteReader& r, ExactTextState& set, uint64_t budget, const std::string& col) {
    const bool overflowed = r.u8("text set flag") != 0;
    if (overflowed) set.mark_overflowed();
    const size_t n = r.count("text set", 5);
    check_set_size(n, "text set");
    check_overflow_empty(overflowed, n, col, "its text set");
    const uint32_t slots = r.u32("text set table size");
    // The lengths, then the bytes of every text one after another.
    const std::string_view lengths = r.bytes(n * 4, "text lengths");
    const uint64_t total = r.u64("text set bytes");
    if (total > r.left())
        fail(col + ": its texts announce " + std::to_string(total) + " bytes, only " +
             std::to_string(r.left()) + " are left");
    const std::string_view blob = r.bytes(static_cast<size_t>(total), "text set bytes");
    CountsIn counts = read_counts(r, n, budget, col, "text set");
    if (!overflowed && budget != 0)
        fail(col + ": the counts of its text set fall " + std::to_string(budget) +
             " short of the texts it recorded");
    if (n == 0) {
        if (total != 0) fail(col + ": text bytes listed for an empty text set");
        return;
    }
    set.reserve_table(n, static_cast<size_t>(total), slots);
    const auto* len_bytes = reinterpret_cast<const uint8_t*>(lengths.data());
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t len = load_le<uint32_t>(len_bytes + 4 * i);
        if (len > blob.size() - at)
            fail(col + ": a text of the text set runs past the set's bytes");
        set.record_counted(blob.data() + at, len, counts.next());
        at += len;
    }
    if (at != blob.size())
        fail(col + ": the text set's lengths add up to " + std::to_string(at) + " bytes, not the " +
             std::to_string(blob.size()) + " announced");
    if (set.size() != n) fail(col + ": a text listed twice in its text set");
}

// The bits of a window: at most the widest window's (IntWindow::kMaxSpread
// values, with room on both sides).
constexpr size_t kMaxWindowWords = 2 * IntWindow::kMaxSpread / 64;

// A window's bits and counts (write_window), of `kind` values ("integer",
// "number"): `open(lo, hi)` opens a window around their extremes, true when
// it can be one; `fill(base, n_words, word, count)` then adds them a word at
// a time; otherwise `record(v, count)` takes each. Returns how many there are.
template <class Open, class Fill, class Record>
size_t read_window(ByteReader& r, bool overflowed, uint64_t& budget, const std::string& col,
                   const std::string& kind, Open&& open, Fill&& fill, Record&& record) {
    const uint64_t base = r.u64((kind + " window start").c_str());
    const size_t n_words = r.count((kind + " window").c_str(), 8);
    if (n_words > kMaxWindowWords)
        fail(col + (kind == "integer" ? ": an " : ": a ") + kind + " window of " + std::to_string(n_words) + " words, more than the " +
             std::to_string(kMaxWindowWords) + " a window has");
    const auto* words = reinterpret_cast<const uint8_t*>(r.bytes(8 * n_words, (kind + " window").c_str()).data());
    size_t n = 0;
    size_t first = n_words, last = 0;
    for (size_t k = 0; k < n_words; ++k) {
        const uint64_t word = load_le<uint64_t>(words + 8 * k);
        if (word == 0) continue;
        n += static_cast<size_t>(std::popcount(word));
        if (first == n_words) first = k;
        last = k;
    }
    const std::string set_name = kind + " set";
    check_set_size(n, set_name.c_str());
    const std::string its = "its " + set_name;
    check_overflow_empty(overflowed, n, col, its.c_str());
    CountsIn counts = read_counts(r, n, budget, col, set_name.c_str());
    if (n == 0) return 0;
    const auto value_at = [&](size_t k, int bit) {
        return static_cast<int64_t>(base + 64 * k + static_cast<uint64_t>(bit));
    };
    const uint64_t first_word = load_le<uint64_t>(words + 8 * first);
    const uint64_t last_word = load_le<uint64_t>(words + 8 * last);
    // Opened once around all the values; a window too wide to be one (only
    // crafted bytes make it) leaves them to the table.
    if (open(value_at(first, std::countr_zero(first_word)), value_at(last, 63 - std::countl_zero(last_word)))) {
        fill(base + 64 * first, last - first + 1,
             [&](size_t k) { return load_le<uint64_t>(words + 8 * (first + k)); },
             [&] { return counts.next(); });
        return n;
    }
    for (size_t k = first; k <= last; ++k)
        for (uint64_t word = load_le<uint64_t>(words + 8 * k); word != 0; word &= word - 1)
            record(value_at(k, std::countr_zero(word)), counts.next());
    return n;
}

void read_number_set(ByteReader& r, ExactNumberState& set, uint64_t& budget,
                     const std::string& col) {
    const bool overflowed = r.u8("number set flag") != 0;
    if (overflowed) set.mark_overflowed();
    const uint8_t form = r.u8("number set form");
    if (form == kSetWindow) {
        const uint8_t digits = r.u8("number window decimals");
        if (digits > ExactNumberState::kMaxWindowDigits)
            fail(col + ": a number window of " + std::to_string(digits) + " decimals, more than " +
                 std::to_string(ExactNumberState::kMaxWindowDigits));
        const bool negative_zero = r.u8("number window zero sign") != 0;
        const double scale = ExactNumberState::decimal_scale(digits);
        const size_t n = read_window(
            r, overflowed, budget, col, "number",
            [&](int64_t lo, int64_t hi) { return set.open_window(digits, lo, hi); },
            [&](uint64_t base, size_t n_words, auto&& word, auto&& count) {
                set.record_words_in_window(base, n_words, negative_zero, word, count);
            },
            [&](int64_t v, uint64_t c) {
                // Only crafted bytes come here: far-out integers, which the
                // check below finds if two of them are one double.
                const double x = static_cast<double>(v) / scale;
                set.record_counted(v == 0 && negative_zero ? -0.0 : x, c);
            });
        if (set.size() != n) fail(col + ": a number listed twice in its number set");
        return;
    }
    if (form != kSetList) fail(col + ": number set form " + std::to_string(form) + ", expected 0 or 1");
    const size_t n = r.count("number set", 8);
    check_set_size(n, "number set");
    check_overflow_empty(overflowed, n, col, "its number set");
    const uint32_t slots = r.u32("number set table size");
    const auto* values = reinterpret_cast<const uint8_t*>(r.bytes(8 * n, "number set").data());
    CountsIn counts = read_counts(r, n, budget, col, "number set");
    if (n == 0) return;
    // Every value finite: a loop with no early exit, which vectorizes.
    bool all_finite = true;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t bits = load_le<uint64_t>(values + 8 * i);
        all_finite &= (bits & kExponentBits) != kExponentBits;
    }
    if (!all_finite) fail(col + ": a distinct number is not a finite number");
    set.reserve_table(n, slots);
    const CountsIn first = counts;
    if (set.fill_in_table_order(
            n, [&](size_t i) { return load_le<uint64_t>(values + 8 * i); },
            [&] { return counts.next(); }))
        return;
    // Not the walk a table of this size makes (damaged, or written some
    // other way): one insert each.
    counts = first;
    for (size_t i = 0; i < n; ++i)
        set.record_in_order(std::bit_cast<double>(load_le<uint64_t>(values + 8 * i)), counts.next());
    if (set.size() != n) fail(col + ": a number listed twice in its number set");
}

void read_int_set(ByteReader& r, ExactIntState& set, uint64_t& budget, const std::string& col) {
    const bool overflowed = r.u8("integer set flag") != 0;
    if (overflowed) set.mark_overflowed();
    const uint8_t form = r.u8("integer set form");
    size_t ints = 0;
    if (form == kSetWindow) {
        ints = read_window(
            r, overflowed, budget, col, "integer",
            [&](int64_t lo, int64_t hi) { return set.open_window(lo, hi); },
            [&](uint64_t base, size_t n_words, auto&& word, auto&& count) {
                set.record_words_in_window(base, n_words, word, count);
            },
            [&](int64_t v, uint64_t c) { set.record_int_counted(v, c); });
    } else if (form == kSetList) {
        ints = r.count("integer set", 8);
        check_set_size(ints, "integer set");
        check_overflow_empty(overflowed, ints, col, "its integer set");
        const uint32_t slots = r.u32("integer set table size");
        const auto* values = reinterpret_cast<const uint8_t*>(r.bytes(8 * ints, "integer set").data());
        CountsIn counts = read_counts(r, ints, budget, col, "integer set");
        set.reserve_signed(ints, slots);
        const CountsIn first = counts;
        if (ints > 0 &&
            !set.fill_signed_in_table_order(
                ints, [&](size_t i) { return load_le<int64_t>(values + 8 * i); },
                [&] { return counts.next(); })) {
            counts = first;  // one insert each (see read_number_set)
            for (size_t i = 0; i < ints; ++i)
                set.record_int_in_order(load_le<int64_t>(values + 8 * i), counts.next());
        }
    } else {
        fail(col + ": integer set form " + std::to_string(form) + ", expected 0 or 1");
    }
    const size_t uints = r.count("integer set", 8);
    check_set_size(ints + uints, "integer set");
    check_overflow_empty(overflowed, uints, col, "its integer set");
    const auto* values = reinterpret_cast<const uint8_t*>(r.bytes(8 * uints, "integer set").data());
    CountsIn counts = read_counts(r, uints, budget, col, "integer set");
    for (size_t i = 0; i < uints; ++i) {
        const uint64_t v = load_le<uint64_t>(values + 8 * i);
        if (v < (uint64_t{1} << 63)) fail(col + ": an unsigned integer below 2^63 in its set");
        set.record_uint(v, counts.next());
    }
    if (set.size() != ints + uints) fail(col + ": an integer listed twice in its integer set");
}

void write_accumulator(ByteWriter& w, const ColumnAccumulator& a) {
    w.text(a.name);
    w.i32(static_cast<int32_t>(a.type));  // the kind's external code
    for (int64_t v : {a.total_count, a.null_count, a.type_mismatch_count, a.valid_count,
                      a.missing_count, a.invalid_count, a.parse_error_count})
        w.i64(v);
    for (double v : {a.mean, a.mean_low, a.m2, a.m3, a.m4, a.val_min, a.val_max}) w.f64(v);
    w.i32(a.moment_scale);
    w.i64(a.moment_count);
    w.i64(a.min_str_len);
    w.i64(a.max_str_len);
    w.i64(a.text_count);
    w.u64(a.text_len_sum);
    w.u8(static_cast<uint8_t>((a.is_pure_int64 ? kPure : 0) | (a.sum_overflow ? kSumOverflow : 0) |
                              (static_cast<uint8_t>(a.datetime_unit) << kUnitShift) |
                              (a.datetime_zone.empty() ? 0 : kZone)));
    if (!a.datetime_zone.empty()) w.text(a.datetime_zone);
    const auto sum = static_cast<unsigned __int128>(a.exact_int_sum);
    w.u64(static_cast<uint64_t>(sum));
    w.u64(static_cast<uint64_t>(sum >> 64));
    w.i64(a.exact_int_min);
    w.i64(a.exact_int_max);

    w.count(a.sample.values.size());
    for (double v : a.sample.values) w.f64(v);
    w.u64(a.sample.state);

    write_text_set(w, a.texts);
    write_number_set(w, a.numbers);
    write_int_set(w, a.ints);
}

// ---- signs and summaries ------------------------------------------------------

void write_tails(ByteWriter& w, const ColumnAccumulator& a);
void read_tails(ByteReader& r, ColumnAccumulator& a, const std::string& col);

void write_value_counts(ByteWriter& w, const ColumnAccumulator& a) {
    w.i64(a.zero_count);
    w.i64(a.negative_count);
    write_tails(w, a);
}

// The summaries of a group past the limit (past_limit.h): a flag, then the
// frequent-values table and, for numbers, the quantile sketch's levels.
void write_heavy_hitters(ByteWriter& w, const HeavyHitters& h) {
    w.u64(h.total());
    w.u64(h.error_bound());
    w.count(h.entries().size());
    for (const HeavyHitters::Entry& e : h.entries()) {
        if (h.texts()) {
            w.text(h.text(e));
        } else {
            w.u64(e.key);
        }
        w.u64(e.count);
    }
}

void write_quantile_sketch(ByteWriter& w, const QuantileSketch& q) {
    w.u64(q.count());
    w.u64(q.generator());
    w.count(q.levels().size());
    for (const std::vector<double>& level : q.levels()) {
        w.count(level.size());
        for (double x : level) w.f64(x);
    }
}

void write_tails(ByteWriter& w, const ColumnAccumulator& a) {
    const TextTail* texts = a.texts.overflowed() ? a.texts.tail() : nullptr;
    w.u8(texts != nullptr ? 1 : 0);
    if (texts != nullptr) write_heavy_hitters(w, texts->frequent);
    for (const NumberTail* t : {a.numbers.overflowed() ? a.numbers.tail() : nullptr,
                                a.ints.overflowed() ? a.ints.tail() : nullptr}) {
        w.u8(t != nullptr ? 1 : 0);
        if (t == nullptr) continue;
        write_heavy_hitters(w, t->frequent);
        write_quantile_sketch(w, t->quantiles);
    }
}

void read_heavy_hitters(ByteReader& r, HeavyHitters& h, uint64_t values, const std::string& where) {
    const uint64_t total = r.u64("frequent-values total");
    const uint64_t error = r.u64("frequent-values error bound");
    if (total > values || error > total)
        fail(where + ": a frequent-values summary of " + std::to_string(total) + " values (error " +
             std::to_string(error) + ") for a column of " + std::to_string(values));
    const size_t n = r.count("frequent-values entries", 9);
    if (n >= 2 * HeavyHitters::kCounters)
        fail(where + ": " + std::to_string(n) + " frequent-values entries, at most " +
             std::to_string(2 * HeavyHitters::kCounters - 1) + " are kept");
    const size_t before = h.entries().size();
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        if (h.texts()) {
            const std::string_view t = r.bytes(r.count("text", 1), "text");
            const uint64_t c = r.u64("frequent-value count");
            if (c == 0 || c > total - sum) fail(where + ": frequent-value counts above the summary's total");
            sum += c;
            h.add_text(t.data(), t.size(), text_set_hash(t.data(), t.size()), c);
        } else {
            const uint64_t key = r.u64("number");
            double x;
            std::memcpy(&x, &key, 8);
            if (!finite(x) || (x == 0 && key != 0)) fail(where + ": a frequent value is not a number key");
            const uint64_t c = r.u64("frequent-value count");
            if (c == 0 || c > total - sum) fail(where + ": frequent-value counts above the summary's total");
            sum += c;
            h.add_number(key, fmix64(key), c);
        }
    }
    if (h.entries().size() != before + n) fail(where + ": a frequent value listed twice");
    h.set_totals(total, error);
}

void read_quantile_sketch(ByteReader& r, QuantileSketch& q, const std::string& where) {
    const uint64_t n = r.u64("quantile sketch count");
    const uint64_t generator = r.u64("quantile sketch generator");
    const size_t levels = r.count("quantile sketch levels", 4);
    if (levels == 0 || levels > 64)
        fail(where + ": a quantile sketch of " + std::to_string(levels) + " levels, expected 1 to 64");
    std::vector<std::vector<double>> items(levels);
    for (auto& level : items) {
        const size_t k = r.count("quantile sketch items", 8);
        level.reserve(k);
        for (size_t i = 0; i < k; ++i) {
            const double x = r.f64("quantile sketch item");
            if (!finite(x)) fail(where + ": a quantile sketch item is not a finite number");
            level.push_back(x);
        }
    }
    if (!q.restore(std::move(items), n, generator))
        fail(where + ": the quantile sketch's weights do not add up to its " + std::to_string(n) + " values");
}

void read_tails(ByteReader& r, ColumnAccumulator& a, const std::string& col) {
    const uint64_t values = static_cast<uint64_t>(a.valid_count);
    if (r.u8("text summary flag") != 0) {
        if (!a.texts.overflowed()) fail(col + ": a text summary for a text set that did not overflow");
        TextTail* t = a.texts.tail();
        read_heavy_hitters(r, t->frequent, values, col);
    }
    for (int g = 0; g < 2; ++g) {
        if (r.u8("number summary flag") == 0) continue;
        const bool overflowed = g == 0 ? a.numbers.overflowed() : a.ints.overflowed();
        if (!overflowed) fail(col + ": a number summary for a set that did not overflow");
        NumberTail* t = g == 0 ? a.numbers.tail() : a.ints.tail();
        read_heavy_hitters(r, t->frequent, values, col);
        read_quantile_sketch(r, t->quantiles, col);
        if (t->quantiles.count() != t->frequent.total())
            fail(col + ": the quantile sketch and the frequent values summarise different counts");
    }
}

void read_value_counts(ByteReader& r, ColumnAccumulator& a, const std::string& col) {
    a.zero_count = r.i64("zero count");
    a.negative_count = r.i64("negative count");
    if (a.zero_count < 0 || a.negative_count < 0 || a.zero_count > a.valid_count ||
        a.negative_count > a.valid_count - a.zero_count)
        fail(col + ": zero and negative counts " + std::to_string(a.zero_count) + " and " +
             std::to_string(a.negative_count) + " do not fit its " + std::to_string(a.valid_count) +
             " values");
    read_tails(r, a, col);
}


ColumnAccumulator read_accumulator(ByteReader& r, size_t c) {
    ColumnAccumulator a;
    a.name = r.text("column name");
    const std::string col = "column " + std::to_string(c) + " ('" + a.name + "')";
    const int32_t kind = r.i32("column kind");
    if (kind < 0 || kind > static_cast<int32_t>(CellKind::Datetime))
        fail(col + ": kind code " + std::to_string(kind) + ", expected 0 to 5");
    a.type = static_cast<CellKind>(kind);
    int64_t* counts[] = {&a.total_count, &a.null_count, &a.type_mismatch_count, &a.valid_count,
                         &a.missing_count, &a.invalid_count, &a.parse_error_count};
    for (int64_t* v : counts) {
        *v = r.i64("counts");
        if (*v < 0) fail(col + ": a negative count (" + std::to_string(*v) + ")");
    }
    // The accumulator's invariant; summed unsigned so no overflow occurs.
    const uint64_t parts = static_cast<uint64_t>(a.null_count) + static_cast<uint64_t>(a.valid_count) +
                           static_cast<uint64_t>(a.type_mismatch_count) +
                           static_cast<uint64_t>(a.parse_error_count);
    if (parts != static_cast<uint64_t>(a.total_count))
        fail(col + ": total count " + std::to_string(a.total_count) +
             " is not the sum of its null, valid, mismatched and unparsed counts");
    // Missing cells are among the cells; invalid ones among those not valid.
    if (a.missing_count > a.total_count || a.invalid_count > a.total_count - a.valid_count)
        fail(col + ": more missing or invalid cells than its counts allow");
    double* moments[] = {&a.mean, &a.mean_low, &a.m2, &a.m3, &a.m4, &a.val_min, &a.val_max};
    for (double* v : moments) {
        *v = r.f64("moments");
        if (std::isnan(*v)) fail(col + ": a moment or extreme is NaN");
    }
    a.moment_scale = r.i32("moment scale");
    check_scale(a.moment_scale, col);
    a.moment_count = r.i64("moment count");
    a.min_str_len = r.i64("text lengths");
    a.max_str_len = r.i64("text lengths");
    a.text_count = r.i64("text lengths");
    a.text_len_sum = r.u64("text lengths");
    if (a.moment_count < 0 || a.text_count < 0 || a.min_str_len < 0 || a.max_str_len < 0)
        fail(col + ": a negative moment count or text length");
    const uint8_t flags = r.u8("integer flags");
    a.is_pure_int64 = (flags & kPure) != 0;
    a.sum_overflow = (flags & kSumOverflow) != 0;
    const unsigned unit = (flags >> kUnitShift) & kUnitMask;
    if (unit > static_cast<unsigned>(DatetimeUnit::Duration) || (flags & 0xC0) != 0)
        fail(col + ": integer flags " + std::to_string(flags) + " name no datetime unit");
    a.datetime_unit = static_cast<DatetimeUnit>(unit);
    if ((flags & kZone) != 0) a.datetime_zone = r.text("time zone");
    const uint64_t lo = r.u64("integer sum");
    const uint64_t hi = r.u64("integer sum");
    a.exact_int_sum = static_cast<__int128>((static_cast<unsigned __int128>(hi) << 64) | lo);
    // A sum of int64 values is at most total_count * 2^63 in magnitude;
    // held to that, merged sums cannot pass the 128 bits.
    const unsigned __int128 magnitude =
        a.exact_int_sum < 0 ? -static_cast<unsigned __int128>(a.exact_int_sum)
                            : static_cast<unsigned __int128>(a.exact_int_sum);
    if (magnitude > static_cast<unsigned __int128>(a.total_count) << 63)
        fail(col + ": an integer sum larger than its values can make");
    a.exact_int_min = r.i64("integer extremes");
    a.exact_int_max = r.i64("integer extremes");

    const size_t samples = r.count("value sample", 8);
    if (samples > kSampleCapacity)
        fail(col + ": " + std::to_string(samples) + " sampled values, more than the " +
             std::to_string(kSampleCapacity) + " a sample holds");
    a.sample.values.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double v = r.f64("value sample");
        if (!finite(v)) fail(col + ": a sampled value is not a finite number");
        a.sample.values.push_back(v);
    }
    a.sample.state = r.u64("sample generator state");

    // An exact text set's counts add up to the texts the column recorded
    // (text_count); the numbers and integers share its valid values, so
    // their counts add up to at most valid_count (a merge turns a losing
    // side's values into mismatches and drops them from the sets).
    read_text_set(r, a.texts, static_cast<uint64_t>(a.text_count), col);
    uint64_t numeric = static_cast<uint64_t>(a.valid_count);
    read_number_set(r, a.numbers, numeric, col);
    read_int_set(r, a.ints, numeric, col);
    if (!a.is_pure_int64 && a.ints.size() > 0)
        fail(col + ": integers listed for a column whose values are not all int64");
    return a;
}

void write_sketch(ByteWriter& w, const SketchSlot& s) {
    const uint32_t nonzero = s.nonzero();
    // Three bytes a raised register against 16384 for all of them.
    if (size_t{nonzero} * 3 < kSketchRegisters) {
        w.u8(kSparseSketch);
        w.count(nonzero);
        if (s.dense) {
            for (uint32_t i = 0; i < kSketchRegisters; ++i) {
                if (s.dense[i] == 0) continue;
                w.u16(static_cast<uint16_t>(i));
                w.u8(s.dense[i]);
            }
        } else {
            for (uint32_t i = 0; i < s.capacity; ++i) {
                const uint32_t e = s.table[i];
                if (e == 0) continue;
                w.u16(static_cast<uint16_t>(e >> 8));
                w.u8(static_cast<uint8_t>(e & 0xff));
            }
        }
        return;
    }
    w.u8(kDenseSketch);
    w.raw(s.dense.get(), kSketchRegisters);
}

void read_sketch(ByteReader& r, SketchSlot& s, const std::string& col) {
    const uint8_t form = r.u8("sketch form");
    if (form == kSparseSketch) {
        const size_t n = r.count("sketch registers", 3);
        if (n > kSketchRegisters) fail(col + ": more sketch registers than 16384");
        for (size_t i = 0; i < n; ++i) {
            const uint16_t index = r.u16("sketch register");
            const uint8_t rank = r.u8("sketch register");
            if (index >= kSketchRegisters || rank == 0 || rank > kMaxRank)
                fail(col + ": sketch register " + std::to_string(index) + " with rank " +
                     std::to_string(rank) + ", expected an index below 16384 and a rank 1 to 51");
            s.raise(index, rank);
        }
        return;
    }
    if (form != kDenseSketch)
        fail(col + ": sketch form " + std::to_string(form) + ", expected 0 or 1");
    const std::string_view regs = r.bytes(kSketchRegisters, "sketch registers");
    // The largest rank first, in a loop with no exit that vectorizes; the
    // registers are then copied as they are.
    uint8_t top = 0;
    for (size_t i = 0; i < kSketchRegisters; ++i) top = std::max(top, static_cast<uint8_t>(regs[i]));
    if (top > kMaxRank) fail(col + ": a sketch register of rank " + std::to_string(top));
    s.make_dense();
    std::memcpy(s.dense.get(), regs.data(), kSketchRegisters);
}

void write_pairs(ByteWriter& w, const PartialState& s) {
    w.count(s.pair_columns.columns.size());
    for (int32_t c : s.pair_columns.columns) w.i32(c);
    w.count(s.pairs.size());
    for (const PairMoments& p : s.pairs) {
        w.i32(p.col_a);
        w.i32(p.col_b);
        w.i64(p.n);
        for (double v : {p.mean_a, p.mean_b, p.m2_a, p.m2_b, p.co_moment, p.mean_low_a,
                         p.mean_low_b})
            w.f64(v);
        w.i32(p.scale_a);
        w.i32(p.scale_b);
    }
}

void read_pairs(ByteReader& r, PartialState& s) {
    const size_t n_cols = s.columns.size();
    const size_t m = r.count("pair columns", 4);
    std::vector<int32_t> cols;
    cols.reserve(m);
    for (size_t i = 0; i < m; ++i) {
        const int32_t c = r.i32("pair columns");
        if (c < 0 || static_cast<size_t>(c) >= n_cols || (!cols.empty() && c <= cols.back()))
            fail("pair column " + std::to_string(c) +
                 ": expected ascending positions below " + std::to_string(n_cols));
        cols.push_back(c);
    }
    s.pair_columns = PairColumns::where(n_cols, [&](size_t c) {
        return std::binary_search(cols.begin(), cols.end(), static_cast<int32_t>(c));
    });
    constexpr size_t kPairBytes = 4 + 4 + 8 + 7 * 8 + 4 + 4;
    const size_t n = r.count("pair records", kPairBytes);
    const uint64_t expected = s.pairs_skipped ? 0 : s.pair_columns.pair_count();
    if (n != expected)
        fail(std::to_string(n) + " pair records, expected " + std::to_string(expected));
    s.pairs = make_pair_array(s.pair_columns);
    for (PairMoments& p : s.pairs) {
        const int32_t a = r.i32("pair record");
        const int32_t b = r.i32("pair record");
        if (a != p.col_a || b != p.col_b)
            fail("pair record of columns " + std::to_string(a) + " and " + std::to_string(b) +
                 ", expected " + std::to_string(p.col_a) + " and " + std::to_string(p.col_b));
        p.n = r.i64("pair record");
        if (p.n < 0) fail("a pair record with a negative count");
        double* v[] = {&p.mean_a, &p.mean_b, &p.m2_a, &p.m2_b, &p.co_moment, &p.mean_low_a,
                       &p.mean_low_b};
        for (double* x : v) *x = r.f64("pair record");
        p.scale_a = r.i32("pair record");
        p.scale_b = r.i32("pair record");
        check_scale(p.scale_a, "a pair record");
        check_scale(p.scale_b, "a pair record");
    }
}

void encode_payload(const PartialState& s, ByteWriter& w) {
    w.u8(static_cast<uint8_t>(s.source));
    w.u8(static_cast<uint8_t>((s.sampled ? kSampled : 0) | (s.correlate ? kCorrelate : 0) |
                              (s.pairs_skipped ? kPairsSkipped : 0)));
    w.i64(s.rows);
    w.f64(s.scan_time_ms);
    write_strings(w, s.sources);
    write_strings(w, s.warnings);
    w.count(s.columns.size());
    for (size_t c = 0; c < s.columns.size(); ++c) {
        write_accumulator(w, s.columns[c]);
        write_strings(w, c < s.unsupported.size() ? s.unsupported[c] : std::vector<std::string>{});
        write_sketch(w, s.sketches.slot(c));
        write_value_counts(w, s.columns[c]);
    }
    write_pairs(w, s);
}

PartialState decode_payload(ByteReader& r) {
    PartialState s;
    const uint8_t source = r.u8("source");
    if (source > static_cast<uint8_t>(ProfileSource::Arrow))
        fail("source code " + std::to_string(source) + ", expected 0 (CSV) or 1 (Arrow)");
    s.source = static_cast<ProfileSource>(source);
    const uint8_t flags = r.u8("flags");
    s.sampled = (flags & kSampled) != 0;
    s.correlate = (flags & kCorrelate) != 0;
    s.pairs_skipped = (flags & kPairsSkipped) != 0;
    s.rows = r.i64("row count");
    if (s.rows < 0) fail("a negative row count");
    s.scan_time_ms = r.f64("scan time");
    s.sources = read_strings(r, "source names");
    s.warnings = read_strings(r, "warnings");
    // A column takes at least its fixed fields: the bound keeps a damaged
    // count from reserving.
    constexpr size_t kMinColumnBytes = 160;
    const size_t n_cols = r.count("column count", kMinColumnBytes);
    s.columns.reserve(n_cols);
    s.unsupported.reserve(n_cols);
    s.sketches = SketchBank(n_cols);
    for (size_t c = 0; c < n_cols; ++c) {
        s.columns.push_back(read_accumulator(r, c));
        s.unsupported.push_back(read_strings(r, "unsupported formats"));
        read_sketch(r, s.sketches.slot(c), "column " + std::to_string(c));
        read_value_counts(r, s.columns.back(), "column " + std::to_string(c) + " ('" + s.columns.back().name + "')");
    }
    read_pairs(r, s);
    try {
        check_counts_fit(s, nullptr);
    } catch (const std::invalid_argument& e) {
        fail(e.what());
    }
    if (r.left() != 0) fail(std::to_string(r.left()) + " bytes after the end of the state");
    return s;
}

// ---- the size bound ------------------------------------------------------------
// At least the bytes encode_partial writes, from the sizes of what it
// writes, each part as its writer above lays it out: the output buffer is
// taken once at this size and never grows. A part left out here is a
// logic_error at encoding (the fuzz target encodes every state it reads).

// A set's counts: the form byte, a byte per value, and the large ones,
// each at least 256, so no more of them than the column's cells / 256.
size_t counts_bound(size_t n, int64_t cells) {
    return 1 + n + 4 + 8 * std::min(n, static_cast<size_t>(cells) / 256);
}

size_t strings_bound(const std::vector<std::string>& list) {
    size_t n = 4;
    for (const std::string& t : list) n += 4 + t.size();
    return n;
}

size_t heavy_hitters_bound(const HeavyHitters& h) {
    size_t n = 8 + 8 + 4 + 16 * h.entries().size();
    if (h.texts())
        for (const HeavyHitters::Entry& e : h.entries()) n += 4 + h.text(e).size();
    return n;
}

size_t quantile_sketch_bound(const QuantileSketch& q) {
    size_t n = 8 + 8 + 4;
    for (const std::vector<double>& level : q.levels()) n += 4 + 8 * level.size();
    return n;
}

size_t column_bound(const ColumnAccumulator& a, const std::vector<std::string>* unsupported) {
    // Every count a set lists is among these (a damaged text count may
    // pass the total: the larger is taken).
    const int64_t cells = std::max({a.total_count, a.text_count, a.valid_count, int64_t{0}});
    // Name, kind, counts, moments, lengths, flags, zone, integer sum and
    // extremes, the sample and its generator.
    size_t n = 4 + a.name.size() + 4 + 7 * 8 + 7 * 8 + 4 + 8 + 4 * 8 + 1 + 4 +
               a.datetime_zone.size() + 16 + 16 + 4 + 8 * a.sample.values.size() + 8;
    const size_t texts = a.texts.size();
    n += 9 + 4 * texts + 8 + a.texts.text_bytes() + counts_bound(texts, cells);
    // Numbers: one value more for the walk's trailing empty slots.
    const size_t numbers = a.numbers.size();
    n += 9 + 8 * numbers + 8 + counts_bound(numbers, cells);
    const size_t ints = a.ints.size();
    const IntWindow* window = a.ints.window();
    const size_t words = window != nullptr ? window->words().size() : 0;
    n += 2 + std::max<size_t>(8 + 8 * ints + 8, 12 + 8 * words) + counts_bound(ints, cells);
    n += 4 + 8 * ints + counts_bound(ints, cells);  // the values from 2^63
    n += unsupported != nullptr ? strings_bound(*unsupported) : 4;
    n += 5 + kSketchRegisters;  // the larger of the sketch's forms
    n += 16 + 3;                // signs and the summary flags
    if (a.texts.overflowed() && a.texts.tail() != nullptr) n += heavy_hitters_bound(a.texts.tail()->frequent);
    for (const NumberTail* t : {a.numbers.overflowed() ? a.numbers.tail() : nullptr,
                                a.ints.overflowed() ? a.ints.tail() : nullptr}) {
        if (t != nullptr) n += heavy_hitters_bound(t->frequent) + quantile_sketch_bound(t->quantiles);
    }
    return n;
}

}  // namespace

uint32_t crc32_of(const uint8_t* data, size_t size) noexcept {
    return kernel_table().crc32(data, size);
}

namespace {

void write_header(char* out, const uint8_t* payload, size_t size) {
    ByteWriter w(out, kPartialHeaderSize);
    w.raw(kPartialMagic, sizeof kPartialMagic);
    w.u32(kPartialFormatVersion);
    w.u32(crc32_of(payload, size));
    w.u64(size);
}

}  // namespace

std::string partial_header(const uint8_t* payload, size_t size) {
    std::string out(kPartialHeaderSize, '\0');
    write_header(out.data(), payload, size);
    return out;
}

size_t encoded_partial_bound(const PartialState& s) {
    size_t n = kPartialHeaderSize + 1 + 1 + 8 + 8 + strings_bound(s.sources) +
               strings_bound(s.warnings) + 4;
    for (size_t c = 0; c < s.columns.size(); ++c)
        n += column_bound(s.columns[c], c < s.unsupported.size() ? &s.unsupported[c] : nullptr);
    constexpr size_t kPairBytes = 4 + 4 + 8 + 7 * 8 + 4 + 4;
    return n + 4 + 4 * s.pair_columns.columns.size() + 4 + kPairBytes * s.pairs.size();
}

size_t encode_partial_into(const PartialState& state, char* out, size_t capacity) {
    // The payload first, after room for the header, which is filled in
    // last with the payload's length and checksum.
    if (capacity < kPartialHeaderSize)
        throw std::logic_error("[vorna] partial profile: the encoded size bound fell short");
    ByteWriter w(out + kPartialHeaderSize, capacity - kPartialHeaderSize);
    encode_payload(state, w);
    write_header(out, reinterpret_cast<const uint8_t*>(out) + kPartialHeaderSize, w.size());
    return kPartialHeaderSize + w.size();
}

std::string encode_partial(const PartialState& state) {
    std::string out(encoded_partial_bound(state), '\0');
    out.resize(encode_partial_into(state, out.data(), out.size()));
    return out;
}

PartialState decode_partial(const uint8_t* data, size_t size) {
    if (size == 0) fail("no bytes");
    if (size < sizeof kPartialMagic ||
        std::memcmp(data, kPartialMagic, sizeof kPartialMagic) != 0)
        fail("not a vorna partial profile (its first bytes are not \"VRNPART\\n\")");
    ByteReader r(data, size);
    r.bytes(sizeof kPartialMagic, "magic");
    const uint32_t version = r.u32("format version");
    if (version > kPartialFormatVersion)
        fail("format version " + std::to_string(version) +
             " was written by a newer vorna; this one reads up to version " +
             std::to_string(kPartialFormatVersion));
    if (version == 0) fail("format version 0 does not exist");
    if (version < kPartialFormatVersion)
        fail("format version " + std::to_string(version) +
             " was written by an older vorna; this one reads version " +
             std::to_string(kPartialFormatVersion) + " (make the partial again)");
    const uint32_t crc = r.u32("checksum");
    const uint64_t length = r.u64("payload length");
    if (length != r.left())
        fail("the header announces " + std::to_string(length) + " payload bytes, found " +
             std::to_string(r.left()) + (length > r.left() ? " (truncated)" : ""));
    const uint8_t* payload = data + kPartialHeaderSize;
    const uint32_t actual = crc32_of(payload, r.left());
    if (actual != crc)
        fail("checksum mismatch (the bytes were damaged): expected " + std::to_string(crc) +
             ", computed " + std::to_string(actual));
    return decode_payload(r);
}

}  // namespace vorna
