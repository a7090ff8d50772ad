// ArrowProfiler against hand-built C Data Interface structures: the shapes a
// real Arrow library never exports (null pointers, negative counts, released
// structures), which the profiler must refuse without reading through them.
// Real Arrow data is covered from Python (tests/python/test_arrow.py).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arrow/arrow_c_abi.h"
#include "arrow/arrow_decode.h"
#include "arrow/arrow_profiler.h"

namespace {

using vorna::ArrowProfiler;

// Each release callback appends its letter, so a test sees which structures
// were released and in which order.
void release_schema(ArrowSchema* s) {
    // private_data points at the owning HandBatch's `released`, so the batch has to outlive any
    // call that may release it.
    static_cast<std::string*>(s->private_data)->push_back('s');
    // A null release pointer is how the C Data Interface marks a structure as released.
    s->release = nullptr;
}
// Appends to the same string as release_schema, which is what makes the order visible: "as" means
// array, then schema.
void release_array(ArrowArray* a) {
    static_cast<std::string*>(a->private_data)->push_back('a');
    a->release = nullptr;
}

// A two-column batch of three rows, built by hand: column 0 "n" is int64
// {10, null, 30}; column 1 "t" is utf8 {"ab", "", "c"}.
struct HandBatch {
    // Empty while neither structure has been released; a repeated letter would show a double
    // release.
    std::string released;
    int64_t ints[3] = {10, 0, 30};
    // One bit per row, lowest bit first: bits 0 and 2 are set, so row 1 is null and the 0 in
    // ints[1] is only a filler.
    uint8_t int_validity[1] = {0b101};
    // Row k is bytes[offsets[k], offsets[k + 1]), hence four offsets for three rows: [0, 2) is
    // "ab", [2, 2) is "" and [2, 3) is "c".
    int32_t offsets[4] = {0, 2, 2, 3};
    char bytes[3] = {'a', 'b', 'c'};
    const void* int_buffers[2] = {int_validity, ints};
    // Slot 0 is the validity bitmap; null there, with a null count of 0, means that every text is
    // present.
    const void* text_buffers[3] = {nullptr, offsets, bytes};

    ArrowSchema child_schemas[2]{};
    // The parents reach their children through these pointer lists, so a test can null a single
    // entry and leave the child itself intact.
    ArrowSchema* schema_children[2] = {&child_schemas[0], &child_schemas[1]};
    ArrowArray child_arrays[2]{};
    ArrowArray* array_children[2] = {&child_arrays[0], &child_arrays[1]};
    ArrowSchema schema{};
    ArrowArray array{};

    HandBatch() {
        child_schemas[0].format = "l";
        child_schemas[0].name = "n";
        child_schemas[1].format = "u";
        child_schemas[1].name = "t";
        // Fields in ABI order: length, null_count, offset, n_buffers, n_children, buffers,
        // children, dictionary, release, private_data.
        child_arrays[0] = {3, 1, 0, 2, 0, int_buffers, nullptr, nullptr, nullptr, nullptr};
        child_arrays[1] = {3, 0, 0, 3, 0, text_buffers, nullptr, nullptr, nullptr, nullptr};
        schema.format = "+s";
        schema.n_children = 2;
        schema.children = schema_children;
        // Only the two parents get a callback; the children's release stays null, so a full
        // release leaves exactly one letter per parent.
        schema.release = release_schema;
        schema.private_data = &released;
        array.length = 3;
        array.n_children = 2;
        array.children = array_children;
        array.release = release_array;
        array.private_data = &released;
    }
    // The structures point into this very object; a copy's pointers would still lead to the
    // source's buffers and `released`.
    HandBatch(const HandBatch&) = delete;

    // Hands the structures over as integer addresses. The profiler may call their release
    // callbacks, so a batch is good for one consume.
    void consume(ArrowProfiler& p) {
        p.consume_batch(reinterpret_cast<uintptr_t>(&schema), reinterpret_cast<uintptr_t>(&array));
    }
};

// Turns the outcome into text to compare. "(accepted)" matches no expected message, so a batch
// wrongly let through fails the test; an exception not derived from std::runtime_error escapes and
// fails it too.
std::string refusal(ArrowProfiler& p, HandBatch& b) {
    try {
        b.consume(p);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(accepted)";
}

// One way to break a good batch. `message` is looked for as a substring, so an entry may give only
// the telling part of a long message.
struct Mutation {
    const char* label;
    std::function<void(HandBatch&)> apply;
    const char* message;
    const char* later_message = nullptr;  // when a later batch meets another check first
};
// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.label; }

// Broken structures that would have the profiler read through a null pointer
// or outside the arrays, each refused with a message naming what it expected.
const std::vector<Mutation> kRefused = {
    {"schema children list absent", [](HandBatch& b) { b.schema.children = nullptr; },
     "[vorna] Arrow schema has no children list: expected 2 child schemas, found a null children "
     "pointer"},
    {"child schema absent", [](HandBatch& b) { b.schema_children[1] = nullptr; },
     "[vorna] Arrow schema child 1 is missing: expected a child schema, found a null pointer"},
    {"array children list absent", [](HandBatch& b) { b.array.children = nullptr; },
     "[vorna] Arrow array has no children list: expected 2 child arrays, found a null children "
     "pointer"},
    {"child array absent", [](HandBatch& b) { b.array_children[0] = nullptr; },
     "[vorna] Arrow array child 0 is missing: expected a child array, found a null pointer"},
    {"values buffer null under a present row", [](HandBatch& b) { b.int_buffers[1] = nullptr; },
     "[vorna] Arrow column 0 ('n') with format 'l' has no values buffer: expected buffer 1 for "
     "its non-null rows, found a null pointer (row 0 is not null)"},
    {"values buffer null, no validity",
     [](HandBatch& b) {
         // Without a bitmap the null count has to be 0 as well; every row is then present, and row
         // 0 already needs the missing values.
         b.int_buffers[0] = nullptr;
         b.int_buffers[1] = nullptr;
         b.child_arrays[0].null_count = 0;
     },
     "(row 0 is not null)"},
    {"offsets buffer null", [](HandBatch& b) { b.text_buffers[1] = nullptr; },
     "[vorna] Arrow column 1 ('t') with format 'u' has no offsets buffer: expected buffer 1 for "
     "its non-null rows, found a null pointer (row 0 is not null)"},
    {"negative column count",
     [](HandBatch& b) { b.schema.n_children = b.array.n_children = -1; },
     "[vorna] Arrow batch has a negative column count: expected n_children >= 0, found -1",
     "[vorna] Arrow batch column count mismatch: schema=-1 array=-1 expected=2"},
    {"negative length", [](HandBatch& b) { b.array.length = -3; },
     "[vorna] Arrow batch has a negative length: expected length >= 0, found -3"},
    {"negative batch offset", [](HandBatch& b) { b.array.offset = -1; },
     "[vorna] Arrow batch has a negative offset: expected offset >= 0, found -1"},
    {"negative child offset", [](HandBatch& b) { b.child_arrays[1].offset = -2; },
     "[vorna] Arrow column 1 ('t') has a negative offset: expected offset >= 0, found -2"},
    {"child shorter than the batch", [](HandBatch& b) { b.child_arrays[0].length = 2; },
     "[vorna] Arrow column 0 ('n') is too short: expected at least 0 + 3 rows (batch offset + "
     "length), found length 2"},
    {"child too short for the batch offset",
     [](HandBatch& b) { b.array.offset = 1; },
     "found length 3"},
    // Offsets no buffer can reach. The buffers sit on the stack, near the
    // top of the 47-bit address space, so 2^40 rows on reach past it; at
    // 2^62 the byte position overflows 64 bits and would wrap round.
    {"child offset 2^40", [](HandBatch& b) { b.child_arrays[0].offset = int64_t{1} << 40; },
     "[vorna] Arrow column 0 ('n') cannot be addressed: expected its validity bitmap for rows "
     "[1099511627776, 1099511627779) to lie in addressable memory, found offset 1099511627776 "
     "and batch offset 0"},
    {"child offset 2^62 without validity",
     [](HandBatch& b) {
         // With no bitmap to check, the values are the first thing out of reach: 8-byte values at
         // row 2^62 start at byte 2^65.
         b.int_buffers[0] = nullptr;
         b.child_arrays[0].null_count = 0;
         b.child_arrays[0].offset = int64_t{1} << 62;
     },
     "[vorna] Arrow column 0 ('n') cannot be addressed: expected its values for rows "
     "[4611686018427387904, 4611686018427387907)"},
    {"text child offset 2^62", [](HandBatch& b) { b.child_arrays[1].offset = int64_t{1} << 62; },
     "[vorna] Arrow column 1 ('t') cannot be addressed: expected its offsets"},
    {"batch offset 2^40 over long children",
     [](HandBatch& b) {
         b.array.offset = int64_t{1} << 40;
         // The children are made just long enough for offset + length, 2^40 + 3 rows, so the "too
         // short" check passes and the address check has to refuse.
         b.child_arrays[0].length = b.child_arrays[1].length = (int64_t{1} << 40) + 3;
     },
     "cannot be addressed: expected its validity bitmap for rows [1099511627776, "
     "1099511627779) to lie in addressable memory, found offset 0 and batch offset "
     "1099511627776"},
    {"child offset + length overflowing",
     [](HandBatch& b) {
         // Adding the batch's 3 rows gives INT64_MAX + 2, so the sum has to be checked before it
         // is formed.
         b.child_arrays[0].offset = INT64_MAX - 1;
     },
     "[vorna] Arrow column 0 ('n') cannot be addressed: expected offset + length to fit in 64 "
     "bits"},
    // Rows up to INT64_MAX: the n + 1 offsets of a text column would be
    // counted past the int64 range.
    {"text child ending at INT64_MAX",
     [](HandBatch& b) { b.child_arrays[1].offset = INT64_MAX - 3; },
     "[vorna] Arrow column 1 ('t') cannot be addressed: expected its offsets for rows "
     "[9223372036854775804, 9223372036854775807)"},
    {"text offset before the text bytes",
     [](HandBatch& b) { b.offsets[2] = -5; },
     "[vorna] Arrow column 1 ('t') cannot be addressed: expected text offsets >= 0, found -5 at "
     "row 2"},
    {"text offset far past the text bytes",
     [](HandBatch& b) { b.offsets[3] = INT32_MAX; },
     "[vorna] Arrow column 1 ('t') cannot be addressed: expected its text bytes to lie in "
     "addressable memory, found a text offset of 2147483647"},
};

// Holds no state; it only carries the parameter to the test.
class RefusedStructure : public ::testing::TestWithParam<Mutation> {};

// Runs each mutation against a fresh profiler and against one that has already taken a good batch,
// since the checks met first can differ once the columns are known. The same profiler must then
// still accept a good batch.
TEST_P(RefusedStructure, RefusedReleasedAndNothingRecorded) {
    const Mutation& m = GetParam();
    for (bool first_batch : {true, false}) {
        SCOPED_TRACE(first_batch ? "first batch" : "later batch");
        ArrowProfiler p("hand", 3);
        if (!first_batch) {
            HandBatch good;
            good.consume(p);
        }
        HandBatch bad;
        m.apply(bad);
        const std::string what = refusal(p, bad);
        // With two columns already on record, a count of -1 fails the comparison with them before
        // the check for negative counts is reached.
        const char* expected = !first_batch && m.later_message ? m.later_message : m.message;
        EXPECT_NE(what.find(expected), std::string::npos) << what;
        // Comparing the whole string also catches a structure released twice or not at all.
        EXPECT_EQ(bad.released, "as");  // array first, then schema

        // The refused batch left no trace: one more good batch gives exactly
        // the counts of the good batches alone.
        HandBatch again;
        again.consume(p);
        const vorna::DatasetProfile out = p.finalize();
        const int64_t batches = first_batch ? 1 : 2;
        // Fatal on purpose: the lines below index both columns.
        ASSERT_EQ(out.columns.size(), 2u);
        // Each good batch adds 3 rows, with one null in column 0 and none in column 1. After a
        // later-batch refusal that makes 6 rows and 2 nulls; rows kept from the refused batch
        // would raise them.
        EXPECT_EQ(out.columns[0].total_count, 3 * batches);
        EXPECT_EQ(out.columns[0].null_count, batches);
        EXPECT_EQ(out.columns[1].non_null_count, 3 * batches);
    }
}

INSTANTIATE_TEST_SUITE_P(ArrowProfiler, RefusedStructure, ::testing::ValuesIn(kRefused),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "child
                             // offset 2^40" becomes child_offset_2_40. Labels must stay distinct
                             // after this replacement, as GoogleTest rejects duplicate names.
                             std::string name;
                             for (const char* c = info.param.label; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Shapes the profiler reads as null rows instead of refusing: the buffer
// slot is not there at all, or a null buffer sits under rows that are null.
TEST(ArrowProfiler, MissingBuffersReadAsNullRows) {
    struct Case {
        const char* label;
        std::function<void(HandBatch&)> apply;
        // The null counts expected of columns 0 and 1; an untouched batch would give 1 and 0.
        int64_t int_nulls;
        int64_t text_nulls;
    };
    const Case cases[] = {
        {"no buffer lists",
         [](HandBatch& b) { b.child_arrays[0].buffers = b.child_arrays[1].buffers = nullptr; }, 3,
         3},
        {"one buffer each",
         [](HandBatch& b) { b.child_arrays[0].n_buffers = b.child_arrays[1].n_buffers = 1; }, 3,
         3},
        {"null values under all-null validity",
         [](HandBatch& b) {
             b.int_validity[0] = 0;
             // -1 is the interface's "not computed", so the nulls have to be found from the
             // bitmap, which now marks all three rows null.
             b.child_arrays[0].null_count = -1;
             b.int_buffers[1] = nullptr;
         },
         3, 0},
        {"null_count equal to length, no buffers read",
         [](HandBatch& b) {
             // A null count equal to the length settles every row by itself, although this column
             // has no bitmap and its offsets are gone.
             b.child_arrays[1].null_count = 3;
             b.text_buffers[1] = nullptr;
         },
         1, 3},
        {"zero rows over null buffers",
         [](HandBatch& b) {
             // Only the batch shrinks; the children keep their 3 rows, which shows that the
             // batch's length decides how many are read.
             b.array.length = 0;
             b.child_arrays[0].null_count = b.child_arrays[1].null_count = -1;
             b.int_buffers[1] = b.text_buffers[1] = nullptr;
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ArrowProfiler p("hand", 3);
        HandBatch b;
        c.apply(b);
        // A refusal would throw out of the test and fail it, so reaching the next line means the
        // batch was accepted.
        b.consume(p);
        EXPECT_EQ(b.released, "as");
        const vorna::DatasetProfile out = p.finalize();
        EXPECT_EQ(out.columns[0].null_count, c.int_nulls);
        EXPECT_EQ(out.columns[1].null_count, c.text_nulls);
        // Rows read as null still count as rows, so both columns must agree on the total, even
        // where only one lost its buffers.
        EXPECT_EQ(out.columns[0].total_count, out.columns[1].total_count);
    }
}

TEST(ArrowProfiler, MissingTextBytesGiveEmptyTexts) {
    ArrowProfiler p("hand", 3);
    HandBatch b;
    // Takes away the slot of the text bytes while the offsets still claim lengths 2, 0 and 1.
    b.child_arrays[1].n_buffers = 2;
    b.consume(p);
    const vorna::ColumnProfile t = p.finalize().columns[1];
    EXPECT_EQ(t.non_null_count, 3);
    EXPECT_EQ(t.max_str_len, 0);
    // The three rows stay present but are all empty, so they fall together into one distinct
    // value.
    EXPECT_EQ(t.top_values, std::vector<std::string>{""});
}

// The first checks refuse without taking the structures over.
TEST(ArrowProfiler, InitialChecksReleaseNothing) {
    {
        ArrowProfiler p("hand", 3);
        HandBatch b;
        const auto schema = reinterpret_cast<uintptr_t>(&b.schema);
        const auto array = reinterpret_cast<uintptr_t>(&b.array);
        // With either address 0 the call throws and leaves the other structure unreleased, so it
        // still belongs to the caller.
        EXPECT_THROW(p.consume_batch(0, array), std::runtime_error);
        EXPECT_THROW(p.consume_batch(schema, 0), std::runtime_error);
        EXPECT_EQ(b.released, "");
    }
    {
        ArrowProfiler p("hand", 3);
        HandBatch b;
        // Only the array looks consumed; the schema keeps its callback, and the empty `released`
        // below shows that it was not called.
        b.array.release = nullptr;
        EXPECT_EQ(refusal(p, b),
                  "[vorna] Arrow array has null release callback \xE2\x80\x94 already consumed or "
                  "invalid");
        EXPECT_EQ(b.released, "");
    }
    {
        ArrowProfiler p("hand", 3);
        // Finalizing ends the profiler's intake even when it has seen no batch.
        p.finalize();
        HandBatch b;
        EXPECT_EQ(refusal(p, b), "[vorna] Cannot consume batch after profiler is finalized");
        EXPECT_EQ(b.released, "");
    }
}

// A batch refused by the column count or schema checks is still released.
TEST(ArrowProfiler, CountAndSchemaRefusalsRelease) {
    // One profiler serves all three batches: the count refusal comes before any good batch, the
    // name refusal after one.
    ArrowProfiler p("hand", 3);
    HandBatch mismatched;
    // Lowers the count alone; the children list still holds both arrays.
    mismatched.array.n_children = 1;
    EXPECT_EQ(refusal(p, mismatched),
              "[vorna] Arrow schema/array column count mismatch: schema=2 array=1");
    EXPECT_EQ(mismatched.released, "as");

    // The first accepted batch sets the names and formats that later ones are compared with.
    HandBatch first;
    first.consume(p);
    HandBatch renamed;
    // A null name is read as an empty one, so it differs from 't' and is reported as name=''.
    renamed.child_schemas[1].name = nullptr;
    EXPECT_EQ(refusal(p, renamed),
              "[vorna] Arrow batch schema mismatch at column 1: expected name='t', format='u'; "
              "got name='', format='u'");
    EXPECT_EQ(renamed.released, "as");
}

// Every half-precision value fits a double exactly, so the results are compared with == and no
// tolerance. For example 0x3555 has exponent field 13 and fraction 341: (1 + 341/1024) * 2^(13 -
// 15) = 0.333251953125.
TEST(ArrowDecode, HalfPrecisionWidensExactly) {
    struct Case {
        uint16_t bits;
        double value;
    };
    const Case cases[] = {
        {0x3C00, 1.0},
        {0xC000, -2.0},
        {0x7BFF, 65504.0},                 // largest finite
        {0x0001, std::ldexp(1.0, -24)},    // smallest subnormal
        {0x03FF, std::ldexp(1023.0, -24)}, // largest subnormal
        {0x0400, std::ldexp(1.0, -14)},    // smallest normal
        {0x3555, 0.333251953125},
        {0x7C00, HUGE_VAL},
        {0xFC00, -HUGE_VAL},
    };
    for (const Case& c : cases) EXPECT_EQ(vorna::arrow::half_to_double(c.bits), c.value) << c.bits;
    // Negative zero compares equal to 0.0, so only its sign bit can show that the sign was kept.
    EXPECT_TRUE(std::signbit(vorna::arrow::half_to_double(0x8000)));
    // A NaN is unequal even to itself and could not stand in the table above.
    EXPECT_TRUE(std::isnan(vorna::arrow::half_to_double(0x7E00)));
}

}  // namespace
