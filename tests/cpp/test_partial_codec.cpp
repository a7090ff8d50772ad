#include "core/partial_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/partial_state.h"
#include "csv/profile_builder.h"
#include "scratch_files.h"

using vorna::DatasetProfile;
using vorna::PartialState;
using vorna_test::ScratchDir;

namespace {

std::string report_body(DatasetProfile p) {
    p.file_path.clear();
    p.file_name.clear();
    p.scan_time_ms = 0;
    return p.to_json(2);
}

// A table with every kind of state: ints (a window-sized set), floats with a
// full sample, texts past the small list, a bool, an all-null column, and
// correlated numbers for the pair records.
std::string mixed_csv(int rows) {
    std::string s = "id,x,name,flag,empty,y\n";
    std::mt19937_64 rng(7);
    for (int i = 0; i < rows; ++i) {
        const double x = std::uniform_real_distribution<double>(-50, 50)(rng);
        s += std::to_string(i) + "," + std::to_string(x) + ",name" + std::to_string(i % 300) +
             "," + (i % 3 == 0 ? "true" : "false") + ",," + std::to_string(2 * x + i % 7) + "\n";
    }
    return s;
}

PartialState partial_of(const std::string& path, int threads = 2) {
    PartialState state;
    vorna::ProfileBuilder b(path, vorna::CsvOptions{});
    b.threads = threads;
    b.partial_out = &state;
    b.build(false, 0, false);
    return state;
}

DatasetProfile profile_of(const std::string& path, int threads = 2) {
    vorna::ProfileBuilder b(path, vorna::CsvOptions{});
    b.threads = threads;
    return b.build(false, 0, false);
}

PartialState decode(const std::string& bytes) {
    return vorna::decode_partial(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string decode_error(const std::string& bytes) {
    try {
        decode(bytes);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace

TEST(PartialCodec, FinishedPartialAndItsBytesEqualTheProfile) {
    ScratchDir dir;
    const std::string path = dir.write("m.csv", mixed_csv(3000));
    const std::string expected = report_body(profile_of(path));
    const PartialState state = partial_of(path);
    EXPECT_EQ(report_body(vorna::finalize_partial(state)), expected);
    // Finishing leaves the state as it was.
    EXPECT_EQ(report_body(vorna::finalize_partial(state)), expected);
    const std::string bytes = vorna::encode_partial(state);
    const PartialState back = decode(bytes);
    EXPECT_EQ(report_body(vorna::finalize_partial(back)), expected);
    EXPECT_EQ(vorna::encode_partial(back).size(), bytes.size());
}

TEST(PartialCodec, FewValuesCostFewBytes) {
    ScratchDir dir;
    const std::string path = dir.write("s.csv", "a,b\n1,x\n2,y\n1,x\n");
    const std::string bytes = vorna::encode_partial(partial_of(path, 1));
    // Two sparse sketches of two registers each, not 2 x 16 KiB.
    EXPECT_LT(bytes.size(), 1000u);
}

TEST(PartialCodec, MergedHalvesEqualTheWholeFile) {
    ScratchDir dir;
    const std::string all = mixed_csv(4000);
    const size_t cut = all.find('\n', all.size() / 2) + 1;
    const std::string header = all.substr(0, all.find('\n') + 1);
    const std::string whole = dir.write("w.csv", all);
    const std::string first = dir.write("a.csv", all.substr(0, cut));
    const std::string second = dir.write("b.csv", header + all.substr(cut));
    PartialState a = partial_of(first);
    const PartialState b = decode(vorna::encode_partial(partial_of(second)));
    vorna::merge_partial(a, b);
    const DatasetProfile merged = vorna::finalize_partial(a);
    const DatasetProfile one = profile_of(whole);
    ASSERT_EQ(merged.columns.size(), one.columns.size());
    EXPECT_EQ(merged.num_rows, one.num_rows);
    for (size_t c = 0; c < one.columns.size(); ++c) {
        const vorna::ColumnProfile& m = merged.columns[c];
        const vorna::ColumnProfile& o = one.columns[c];
        EXPECT_EQ(m.type_str, o.type_str) << c;
        EXPECT_EQ(m.valid_count, o.valid_count) << c;
        EXPECT_EQ(m.null_count, o.null_count) << c;
        EXPECT_EQ(m.unique_approx, o.unique_approx) << c;
        EXPECT_EQ(m.unique_exact, o.unique_exact) << c;
        EXPECT_EQ(m.top_values, o.top_values) << c;
        EXPECT_EQ(m.val_min, o.val_min) << c;
        EXPECT_EQ(m.val_max, o.val_max) << c;
        EXPECT_EQ(m.exact_int_sum, o.exact_int_sum) << c;
        EXPECT_NEAR(m.mean, o.mean, 1e-12 * (1 + std::fabs(o.mean))) << c;
        EXPECT_NEAR(m.variance, o.variance, 1e-12 * (1 + std::fabs(o.variance))) << c;
    }
    ASSERT_EQ(merged.correlations.size(), one.correlations.size());
    for (size_t i = 0; i < one.correlations.size(); ++i)
        EXPECT_NEAR(merged.correlations[i].r, one.correlations[i].r, 1e-12);
}

TEST(PartialCodec, MergeNamesTheFirstColumnThatDiffers) {
    ScratchDir dir;
    PartialState a = partial_of(dir.write("a.csv", "a,b,c\n1,2,3\n"), 1);
    const PartialState b = partial_of(dir.write("b.csv", "a,x,c\n1,2,3\n"), 1);
    const PartialState shorter = partial_of(dir.write("c.csv", "a,b\n1,2\n"), 1);
    try {
        vorna::merge_partial(a, b);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("column 1 is 'b' in one and 'x' in the other"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(vorna::merge_partial(a, shorter), std::invalid_argument);
    EXPECT_EQ(a.rows, 1);  // a refused merge changes nothing
}

TEST(PartialCodec, RefusesBytesThatAreNotAPartial) {
    ScratchDir dir;
    const std::string good = vorna::encode_partial(partial_of(dir.write("g.csv", "a,b\n1,x\n"), 1));
    std::string newer = good;
    newer[8] = static_cast<char>(vorna::kPartialFormatVersion + 1);
    std::string older = good;
    older[8] = static_cast<char>(vorna::kPartialFormatVersion - 1);
    std::string version0 = good;
    version0[8] = 0;
    std::string longer = good + "x";
    struct Case {
        const char* label;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "no bytes"},
        {"foreign", "PK\x03\x04 not ours at all", "not a vorna partial profile"},
        {"newer", newer, "newer vorna"},
        {"older", older, "older vorna"},
        {"version 0", version0, "version 0 does not exist"},
        {"trailing byte", longer, "payload bytes"},
        {"truncated", good.substr(0, good.size() - 1), "truncated"},
        {"header only", good.substr(0, 20), "truncated"},
    };
    for (const Case& c : cases) {
        const std::string err = decode_error(c.bytes);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.label << ": " << err;
    }
    // Every cut and every flipped payload bit is refused.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_NE(decode_error(good.substr(0, n)), "(accepted)") << n;
    for (size_t i = vorna::kPartialHeaderSize; i < good.size(); ++i) {
        std::string flipped = good;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x10);
        EXPECT_NE(decode_error(flipped).find("checksum"), std::string::npos) << i;
    }
}

TEST(PartialCodec, ASizeFieldCannotMakeItReserve) {
    ScratchDir dir;
    const std::string good = vorna::encode_partial(partial_of(dir.write("g.csv", "a\n1\n"), 1));
    std::string payload = good.substr(vorna::kPartialHeaderSize);
    // source, flags, rows, scan time, then the count of source names.
    const size_t names_at = 1 + 1 + 8 + 8;
    std::memset(&payload[names_at], 0xff, 4);
    const std::string bytes =
        vorna::partial_header(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()) +
        payload;
    const std::string err = decode_error(bytes);
    EXPECT_NE(err.find("4294967295 items"), std::string::npos) << err;
}

TEST(PartialCodec, CountsThatWouldPassInt64AreRefused) {
    ScratchDir dir;
    PartialState a = partial_of(dir.write("a.csv", "a,b\n1,x\n"), 1);
    a.rows = INT64_MAX / 2;
    for (vorna::ColumnAccumulator& c : a.columns) {
        c.total_count = c.valid_count = INT64_MAX / 2 + 1;
    }
    const std::string bytes = vorna::encode_partial(a);
    const std::string err = decode_error(bytes);
    EXPECT_NE(err.find("the cells of all columns would pass 2^63"), std::string::npos) << err;
    a.columns.pop_back();  // one column: its cells fit, a merge with itself does not
    a.rows = 1;
    a.columns[0].total_count = a.columns[0].valid_count = INT64_MAX / 2 + 1;
    EXPECT_THROW(vorna::merge_partial(a, a.clone()), std::invalid_argument);
}

namespace {

// A datetime column's unit and zone travel with it, and a unit code past
// the known ones is refused.
TEST(PartialCodec, CarriesDatetimeUnitAndZone) {
    ScratchDir dir;
    PartialState state = partial_of(dir.write("d.csv", "t\n2024-01-01\n"), 1);
    ASSERT_EQ(state.columns.size(), 1u);
    vorna::ColumnAccumulator& a = state.columns[0];
    a.type = vorna::CellKind::Datetime;
    a.datetime_unit = vorna::DatetimeUnit::Timestamp;
    a.datetime_zone = "Europe/Lisbon";
    std::string bytes = vorna::encode_partial(state);
    const PartialState back = decode(bytes);
    EXPECT_EQ(back.columns[0].datetime_unit, vorna::DatetimeUnit::Timestamp);
    EXPECT_EQ(back.columns[0].datetime_zone, "Europe/Lisbon");
    EXPECT_EQ(vorna::finalize_partial(back).columns[0].timezone, "Europe/Lisbon");

    a.datetime_zone.clear();
    a.datetime_unit = static_cast<vorna::DatetimeUnit>(7);
    bytes = vorna::encode_partial(state);
    try {
        decode(bytes);
        ADD_FAILURE() << "an unknown datetime unit was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("name no datetime unit"), std::string::npos) << e.what();
    }
}

// The payload of `bytes` with `edit` applied, under a fresh header (so the
// checksum passes and the state itself is judged).
template <class Edit>
std::string edited(const std::string& bytes, Edit edit) {
    std::string payload = bytes.substr(vorna::kPartialHeaderSize);
    edit(payload);
    return vorna::partial_header(reinterpret_cast<const uint8_t*>(payload.data()),
                                 payload.size()) +
           payload;
}

void put_u32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Where the count and table size of a set with `n` values and a table of
// `slots` slots are written (its flag byte 0 before them).
size_t set_header_at(const std::string& payload, uint32_t n, uint32_t slots) {
    std::string needle(9, '\0');
    put_u32(needle, 1, n);
    put_u32(needle, 5, slots);
    const size_t at = payload.find(needle);
    EXPECT_NE(at, std::string::npos) << n << " values in " << slots << " slots";
    EXPECT_EQ(payload.find(needle, at + 1), std::string::npos);
    return at + 5;
}

}  // namespace

// Each kind of exact set, each way it is held (the small text list, a text
// table, numbers with a signed zero, integers in a window and in a table,
// integers past int64): decoded, they give the same profile, and encode to
// as many bytes again (a key whose probe wrapped past the table's end may
// come back in another place).
TEST(PartialCodec, EveryKindOfSetComesBackWhole) {
    ScratchDir dir;
    std::string csv = "few,texts,x,narrow,wide,big\n";
    for (int i = 0; i < 6000; ++i) {
        const long long wide = static_cast<long long>(i % 3000) * 7919LL * 1000003LL - 5;
        csv += "f" + std::to_string(i % 9) + ",t" + std::to_string(i % 5000) + "," +
               (i == 0 ? std::string("-0.0") : std::to_string((i % 4000) * 0.25 - 7)) + "," +
               std::to_string(i) + "," + std::to_string(wide) + "," +
               std::to_string(9223372036854775808ULL + static_cast<unsigned>(i % 50)) + "\n";
    }
    const std::string path = dir.write("sets.csv", csv);
    const PartialState state = partial_of(path);
    const std::string bytes = vorna::encode_partial(state);
    const PartialState back = decode(bytes);
    const std::string expected = report_body(vorna::finalize_partial(state));
    EXPECT_EQ(report_body(vorna::finalize_partial(back)), expected);
    EXPECT_EQ(vorna::encode_partial(back).size(), bytes.size());
    EXPECT_GT(back.columns[4].ints.signed_table_slots(), 0u);  // wide: a table
    EXPECT_EQ(back.columns[3].ints.signed_table_slots(), 0u);  // narrow: a window
    EXPECT_EQ(back.columns[0].texts.small_list_size(), 9u);
    // Merged with its own copy, the sets stay as they were.
    PartialState twice = back.clone();
    vorna::merge_partial(twice, state);
    for (size_t c = 0; c < state.columns.size(); ++c) {
        EXPECT_EQ(twice.columns[c].texts.size(), state.columns[c].texts.size()) << c;
        EXPECT_EQ(twice.columns[c].numbers.size(), state.columns[c].numbers.size()) << c;
        EXPECT_EQ(twice.columns[c].ints.size(), state.columns[c].ints.size()) << c;
    }
}

// Numbers of two decimals come back in their window, and a window that
// claims more decimals than one takes is refused.
TEST(PartialCodec, ANumberWindowComesBackWhole) {
    ScratchDir dir;
    std::string csv = "x\n";
    for (int i = 0; i < 12000; ++i) {
        const int k = 100000 + (i * 7919) % 9000;
        csv += std::to_string(k / 100) + "." + std::to_string(k / 10 % 10) + std::to_string(k % 10) + "\n";
    }
    const PartialState state = partial_of(dir.write("w.csv", csv), 1);
    ASSERT_NE(state.columns[0].numbers.window(), nullptr);
    const std::string bytes = vorna::encode_partial(state);
    const PartialState back = decode(bytes);
    EXPECT_NE(back.columns[0].numbers.window(), nullptr);
    EXPECT_EQ(report_body(vorna::finalize_partial(back)), report_body(vorna::finalize_partial(state)));
    EXPECT_EQ(vorna::encode_partial(back), bytes);
    PartialState twice = back.clone();
    vorna::merge_partial(twice, state);
    EXPECT_EQ(twice.columns[0].numbers.size(), 9000u);

    // Form 1, 2 decimals, no negative zero, then the first value, 100000.
    std::string needle = {1, 2, 0};
    for (int i = 0; i < 8; ++i) needle += static_cast<char>((uint64_t{100000} >> (8 * i)) & 0xff);
    const std::string damaged = edited(bytes, [&](std::string& payload) {
        const size_t at = payload.find(needle);
        ASSERT_NE(at, std::string::npos);
        payload[at + 1] = 10;
    });
    EXPECT_NE(decode_error(damaged).find("a number window of 10 decimals"), std::string::npos)
        << decode_error(damaged);
}

// The table size is a hint: damaged, the set still comes back whole (only
// slower to build), and no value of it makes the reader reserve more.
TEST(PartialCodec, ADamagedTableSizeChangesNothingButSpeed) {
    ScratchDir dir;
    std::string csv = "t\n";
    for (int i = 0; i < 1000; ++i) csv += "v" + std::to_string(10000 + i) + "\n";
    const PartialState state = partial_of(dir.write("t.csv", csv), 1);
    const std::string bytes = vorna::encode_partial(state);
    const std::string expected = report_body(vorna::finalize_partial(state));
    const size_t slots = state.columns[0].texts.table_slots();
    ASSERT_EQ(slots, 2048u);
    for (uint32_t hint : {0u, 3u, 1024u, 4096u, 8192u, 0x80000000u, 0xffffffffu}) {
        const std::string damaged = edited(bytes, [&](std::string& payload) {
            put_u32(payload, set_header_at(payload, 1000, 2048), hint);
        });
        const PartialState back = decode(damaged);
        EXPECT_EQ(report_body(vorna::finalize_partial(back)), expected) << hint;
        EXPECT_LE(back.columns[0].texts.table_slots(), 4096u) << hint;
    }
}

TEST(PartialCodec, RefusesASetThatListsAValueTwice) {
    ScratchDir dir;
    const std::string bytes =
        vorna::encode_partial(partial_of(dir.write("d.csv", "a\nqq7\nzz9\n"), 1));
    const std::string twice = edited(bytes, [](std::string& payload) {
        const size_t at = payload.find("qq7zz9");
        ASSERT_NE(at, std::string::npos);
        payload.replace(at, 6, "qq7qq7");
    });
    EXPECT_NE(decode_error(twice).find("a text listed twice"), std::string::npos)
        << decode_error(twice);
    const std::string lengths = edited(bytes, [](std::string& payload) {
        // The lengths 3 and 3, then the 8-byte total 6: make the first 4.
        std::string needle(16, '\0');
        put_u32(needle, 0, 3);
        put_u32(needle, 4, 3);
        needle[8] = 6;
        const size_t at = payload.find(needle);
        ASSERT_NE(at, std::string::npos);
        put_u32(payload, at, 4);
    });
    EXPECT_NE(decode_error(lengths).find("text set"), std::string::npos) << decode_error(lengths);
}

// Counts travel beside their values; damaged ones are refused before a
// value is recorded, naming what is wrong. Fixture: a text column x, x, y
// (its small list x then y, counts 2 and 1 as bytes, no large counts).
TEST(PartialCodec, RefusesDamagedCounts) {
    ScratchDir dir;
    const std::string bytes = vorna::encode_partial(partial_of(dir.write("c.csv", "a\nx\nx\ny\n"), 1));
    const auto counts_at = [](const std::string& payload) {
        const size_t at = payload.find("xy");
        EXPECT_NE(at, std::string::npos);
        return at + 2;  // the form byte, then 2, 1, then u32 0
    };
    const std::string back = report_body(vorna::finalize_partial(decode(bytes)));
    EXPECT_NE(back.find("\"x\""), std::string::npos);
    struct Case {
        const char* name;
        std::function<void(std::string&, size_t)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"unknown form", [](std::string& p, size_t at) { p[at] = 7; }, "count form 7"},
        {"0 byte with no large count", [](std::string& p, size_t at) { p[at + 1] = 0; },
         "0 large counts listed for the 1 values"},
        {"more than recorded", [](std::string& p, size_t at) { p[at + 1] = 3; },
         "add up to more than the 3"},
        {"fewer than recorded", [](std::string& p, size_t at) { p[at + 1] = 1; },
         "fall 1 short of the texts"},
        {"large count below 256",
         [](std::string& p, size_t at) {
             p[at + 1] = 0;
             std::string large(12, '\0');
             put_u32(large, 0, 1);
             large[4] = 2;
             p.replace(at + 3, 4, large);
         },
         "a large count of 2"},
    };
    for (const Case& c : cases) {
        const std::string damaged = edited(bytes, [&](std::string& p) { c.edit(p, counts_at(p)); });
        EXPECT_NE(decode_error(damaged).find(c.message), std::string::npos)
            << c.name << ": " << decode_error(damaged);
    }
}

// The output is taken once at encoded_partial_bound and never grows, so the
// bound must cover every part: long texts in an overflowed text summary,
// a number summary with its quantile levels, counts of 256 and more, a
// window. Short of room, the encoder refuses instead of writing past it.
TEST(PartialCodec, TheSizeBoundCoversEveryPart) {
    ScratchDir dir;
    std::string csv = "long_text,x,repeated,id\n";
    const std::string pad(40, 'p');
    for (int i = 0; i < 100100; ++i) {
        csv += pad + std::to_string(i % 100050) + "," + std::to_string(i * 0.5) + "," +
               std::to_string(i % 7) + "," + std::to_string(i % 3000) + "\n";
    }
    const PartialState state = partial_of(dir.write("b.csv", csv));
    ASSERT_TRUE(state.columns[0].texts.overflowed());
    ASSERT_TRUE(state.columns[1].numbers.overflowed());
    const size_t bound = vorna::encoded_partial_bound(state);
    const std::string bytes = vorna::encode_partial(state);
    EXPECT_LE(bytes.size(), bound);
    std::string exact(bytes.size(), '\0');
    EXPECT_EQ(vorna::encode_partial_into(state, exact.data(), exact.size()), bytes.size());
    EXPECT_EQ(exact, bytes);
    std::string short_by_one(bytes.size() - 1, '\0');
    EXPECT_THROW(vorna::encode_partial_into(state, short_by_one.data(), short_by_one.size()),
                 std::logic_error);
    EXPECT_EQ(report_body(vorna::finalize_partial(decode(bytes))),
              report_body(vorna::finalize_partial(state)));
}
