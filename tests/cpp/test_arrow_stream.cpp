// consume_arrow_stream against a hand-made ArrowArrayStream whose callbacks
// log every release, so each way out can be checked to release the stream,
// its schema and every batch exactly once; and the extended formats' checks
// of views and dictionary indices against hand-made buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "arrow/arrow_c_abi.h"
#include "arrow/arrow_profiler.h"
#include "arrow/arrow_stream.h"
#include "csv/thread_pool.h"

namespace {

using vorna::ArrowFormats;
using vorna::ArrowProfiler;

// A stream of `batches` batches of one int64 column "v" = {1, 2, 3}.
// Releases append to `log`: 'h' schema, 'a' batch, 's' stream.
struct HandStream {
    std::string log;
    int batches = 3;
    // Index of the batch that get_next hands out next. It starts at 0 and only grows, so the -1
    // defaults of fail_at and wide_at match no batch.
    int next = 0;
    int fail_at = -1;        // get_next fails at this batch
    int wide_at = -1;        // this batch has two children
    bool schema_fails = false;
    const char* top_format = "+s";  // "l": the stream of a single array

    int64_t values[3] = {1, 2, 3};
    // The null first buffer means there is no validity bitmap, which Arrow allows when the null
    // count is 0. Every batch points at these same buffers, so each one repeats 1, 2, 3.
    const void* buffers[2] = {nullptr, values};
    ArrowArray children[2]{};
    ArrowArray* child_ptrs[2] = {&children[0], &children[1]};
    ArrowSchema child_schema{};
    ArrowSchema* child_schema_ptr = &child_schema;
    ArrowArrayStream stream{};

    static HandStream& of(ArrowArrayStream* s) { return *static_cast<HandStream*>(s->private_data); }

    HandStream() {
        // In field order: length 3, null count 0, offset 0, two buffers, no children. The
        // children's release stays null because the parent batch's release answers for them, so
        // 'a' is logged once per batch.
        for (ArrowArray& c : children) c = {3, 0, 0, 2, 0, buffers, nullptr, nullptr, nullptr, nullptr};
        child_schema.format = "l";
        child_schema.name = "v";
        stream.private_data = this;
        stream.get_schema = [](ArrowArrayStream* s, ArrowSchema* out) -> int {
            HandStream& h = of(s);
            // Returns before `out` gets a release callback, so a failed schema leaves no 'h' in
            // the log.
            if (h.schema_fails) return EINVAL;
            *out = ArrowSchema{};
            const bool single = std::strcmp(h.top_format, "+s") != 0;
            out->format = h.top_format;
            out->name = single ? "only" : "";
            out->n_children = single ? 0 : 1;
            out->children = single ? nullptr : &h.child_schema_ptr;
            out->private_data = &h;
            out->release = [](ArrowSchema* x) {
                static_cast<HandStream*>(x->private_data)->log += 'h';
                // A null release marks the struct as released in the Arrow C interface; the batch
                // and the stream below follow the same rule.
                x->release = nullptr;
            };
            return 0;
        };
        stream.get_next = [](ArrowArrayStream* s, ArrowArray* out) -> int {
            HandStream& h = of(s);
            // Tested before `next` moves on, so the failing batch is never handed out and asking
            // again fails again.
            if (h.next == h.fail_at) return EIO;
            *out = ArrowArray{};
            // The end is a success with a zeroed array whose release is null. It is signalled
            // once: with 3 batches the fourth call finds next == 3 and ends, but a fifth would
            // find 4 and hand out a batch again, so reading past the end shows in the row count
            // and the log.
            if (h.next++ == h.batches) return 0;  // released: the end
            const bool single = std::strcmp(h.top_format, "+s") != 0;
            out->length = 3;
            if (single) {
                out->n_buffers = 2;
                out->buffers = h.buffers;
            } else {
                // `next` has already moved on, so this batch's index is next - 1. With wide_at = 2
                // the third batch claims two children while the schema still has one.
                out->n_children = h.next - 1 == h.wide_at ? 2 : 1;
                out->children = h.child_ptrs;
            }
            out->private_data = &h;
            out->release = [](ArrowArray* x) {
                static_cast<HandStream*>(x->private_data)->log += 'a';
                x->release = nullptr;
            };
            return 0;
        };
        stream.get_last_error = [](ArrowArrayStream* s) -> const char* {
            // There is a text only when fail_at is set. For a failing schema this gives null, and
            // the expected message then carries the errno value and its description instead.
            return of(s).fail_at >= 0 ? "disk went away" : nullptr;
        };
        stream.release = [](ArrowArrayStream* s) {
            of(s).log += 's';
            s->release = nullptr;
        };
    }
    // The struct keeps pointers into itself (buffers, child_ptrs, child_schema_ptr, private_data),
    // which a copy would leave aimed at the original.
    HandStream(const HandStream&) = delete;

    size_t count(char c) const { return static_cast<size_t>(std::count(log.begin(), log.end(), c)); }
};

// Gives the message of the std::runtime_error that ended the read, or an empty string when the
// stream was read through. Other exception types pass on to the test.
std::string failure(ArrowProfiler& p, HandStream& h, vorna::ThreadPool* pool = nullptr) {
    try {
        vorna::consume_arrow_stream(p, h.stream, "src", pool);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(ArrowStream, WholeStreamIsCountedAndEverythingReleasedOnce) {
    // The forms differ in where the column sits: with "+s" it is the child "v" of a struct, with
    // "l" the top-level array is itself the column and brings its own name.
    for (const char* format : {"+s", "l"}) {
        HandStream h;
        h.top_format = format;
        ArrowProfiler p("src", 0, ArrowFormats::Extended);
        EXPECT_EQ(vorna::consume_arrow_stream(p, h.stream, "src", nullptr), 9);
        EXPECT_EQ(h.log, "aaahs") << format;  // each batch once recorded, then schema, stream
        const vorna::DatasetProfile profile = p.finalize();
        ASSERT_EQ(profile.columns.size(), 1u);
        EXPECT_EQ(profile.columns[0].name, std::string(format) == "l" ? "only" : "v");
        EXPECT_EQ(profile.columns[0].non_null_count, 9);
        // Three batches of 1 + 2 + 3 make 3 * 6 = 18.
        EXPECT_EQ(profile.columns[0].exact_int_sum, 18);
    }
}

TEST(ArrowStream, EveryWayOutReleasesTheStream) {
    struct Case {
        const char* what;
        int fail_at, wide_at;
        bool schema_fails;
        std::string message;
        size_t batches_released, schemas_released;
    };
    // fail_at = 1 lets batch 0 through, hence the 3 rows and one release. wide_at = 2 can be
    // noticed only once the third batch is in hand, so that batch must be released too and the
    // count is 3. A failed get_schema yields no schema and no batch, but the stream still has to
    // be released.
    const Case cases[] = {
        {"get_next fails", 1, -1, false,
         "[vorna] Arrow stream 'src' failed at batch 1 (after 3 rows): disk went away", 1, 1},
        {"get_schema fails", -1, -1, true,
         "[vorna] Arrow stream 'src' failed to give its schema: error code 22 (Invalid "
         "argument)", 0, 0},
        {"column count changes", -1, 2, false,
         "[vorna] Arrow batch column count mismatch: schema=1 array=2 expected=1", 3, 1},
    };
    for (const Case& c : cases) {
        HandStream h;
        h.fail_at = c.fail_at;
        h.wide_at = c.wide_at;
        h.schema_fails = c.schema_fails;
        ArrowProfiler p("src", 0, ArrowFormats::Extended);
        EXPECT_EQ(failure(p, h), c.message) << c.what;
        EXPECT_EQ(h.count('s'), 1u) << c.what;
        EXPECT_EQ(h.count('a'), c.batches_released) << c.what;
        EXPECT_EQ(h.count('h'), c.schemas_released) << c.what;
        // The released stream cannot be read again.
        EXPECT_NE(failure(p, h).find("was already released"), std::string::npos) << c.what;
        EXPECT_EQ(h.count('s'), 1u) << c.what;
    }
}

// The callback gets the running total of rows, 3 and then 6, so it throws at the second batch and
// the third is never handed out. Stop does not derive from std::exception, so the clean-up must
// not depend on catching that type.
TEST(ArrowStream, ExceptionAfterABatchStillReleasesTheStream) {
    HandStream h;
    ArrowProfiler p("src", 0, ArrowFormats::Extended);
    struct Stop {};
    EXPECT_THROW(vorna::consume_arrow_stream(p, h.stream, "src", nullptr,
                                             [](int64_t rows) {
                                                 if (rows == 6) throw Stop{};
                                             }),
                 Stop);
    EXPECT_EQ(h.log, "aahs");
}

// With no batch to look at, the column and its type can come only from the schema, where format
// "l" gives "int".
TEST(ArrowStream, EmptyStreamFixesTheColumns) {
    HandStream h;
    h.batches = 0;
    ArrowProfiler p("src", 0, ArrowFormats::Extended);
    EXPECT_EQ(vorna::consume_arrow_stream(p, h.stream, "src", nullptr), 0);
    const vorna::DatasetProfile profile = p.finalize();
    ASSERT_EQ(profile.columns.size(), 1u);
    EXPECT_EQ(profile.columns[0].type_str, "int");
    EXPECT_EQ(h.log, "hs");
}

// One text-view column "t" of two rows, or a dictionary column "d" whose
// int8 indices point into two utf8 values.
struct ViewBatch {
    std::string released;
    // Two views of 16 bytes in Arrow's layout: the length comes first, then up to 12 bytes of
    // inline text from byte 4, or for a longer text a buffer index at byte 8 and an offset at byte
    // 12.
    alignas(8) uint8_t views[32]{};
    const char data[20] = "0123456789abcdefghi";
    int64_t sizes[1] = {19};
    // A text-view array ends its buffer list with the sizes of its data buffers. The 19 here
    // leaves out the closing zero byte of `data`.
    const void* view_buffers[4] = {nullptr, views, data, sizes};

    int8_t indices[3] = {1, 0, 1};
    // Value i runs from offsets[i] to offsets[i + 1]: "hi" is 0 to 2 and "you" is 2 to 5, so the
    // indices 1, 0, 1 read you, hi, you.
    int32_t offsets[3] = {0, 2, 5};
    const char dict_bytes[6] = "hiyou";
    const void* index_buffers[2] = {nullptr, indices};
    const void* dict_buffers[3] = {nullptr, offsets, dict_bytes};
    ArrowArray dict_array{2, 0, 0, 3, 0, dict_buffers, nullptr, nullptr, nullptr, nullptr};
    ArrowSchema dict_schema{};

    ArrowSchema child_schema{};
    ArrowSchema* child_schema_ptr = &child_schema;
    ArrowArray child{};
    ArrowArray* child_ptr = &child;
    ArrowSchema schema{};
    ArrowArray array{};

    explicit ViewBatch(bool dictionary) {
        schema.format = "+s";
        schema.n_children = 1;
        schema.children = &child_schema_ptr;
        array.n_children = 1;
        array.children = &child_ptr;
        if (dictionary) {
            dict_schema.format = "u";
            child_schema.format = "c";
            child_schema.name = "d";
            child_schema.dictionary = &dict_schema;
            child = {3, 0, 0, 2, 0, index_buffers, nullptr, &dict_array, nullptr, nullptr};
            array.length = 3;
        } else {
            child_schema.format = "vu";
            child_schema.name = "t";
            set_view(0, 3, 0, 0);   // inline "abc"
            set_view(1, 15, 0, 2);  // "23456789abcdefg" in data buffer 0
            std::memcpy(views + 4, "abc", 3);
            child = {2, 0, 0, 4, 0, view_buffers, nullptr, nullptr, nullptr, nullptr};
            array.length = 2;
        }
    }
    // For lengths up to 12, negative ones included, only the length is written; the caller puts
    // the inline text at byte 4 itself.
    void set_view(int row, int32_t length, int32_t buffer, int32_t offset) {
        std::memcpy(views + row * 16, &length, 4);
        if (length > 12) {
            std::memcpy(views + row * 16 + 8, &buffer, 4);
            std::memcpy(views + row * 16 + 12, &offset, 4);
        }
    }
};

std::string consume_failure(ArrowProfiler& p, ViewBatch& b) {
    try {
        p.consume(b.schema, b.array);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(ArrowStreamFormats, ViewsAndDictionariesAreReadAsTheirTexts) {
    for (bool dictionary : {false, true}) {
        ViewBatch b(dictionary);
        ArrowProfiler p("t", 0, ArrowFormats::Extended);
        EXPECT_EQ(consume_failure(p, b), "");
        const vorna::ColumnProfile c = p.finalize().columns[0];
        EXPECT_EQ(c.type_str, "str");
        if (dictionary) {
            // The rows read you, hi, you, so "hi" is expected first although it occurs once and
            // "you" twice.
            EXPECT_EQ(c.top_values, (std::vector<std::string>{"hi", "you"}));
            EXPECT_EQ(c.non_null_count, 3);
        } else {
            EXPECT_EQ(c.top_values, (std::vector<std::string>{"23456789abcdefg", "abc"}));
        }
    }
}

TEST(ArrowStreamFormats, ViewsAndIndicesOutsideTheirDataAreRefused) {
    struct Case {
        const char* what;
        bool dictionary;
        void (*spoil)(ViewBatch&);
        const char* message_start;
    };
    // Offset 5 plus length 15 is 20, one past the 19 bytes of data. Buffer 1 does not exist, as
    // there is only buffer 0. Index 2 is one past the last of the two dictionary values.
    const Case cases[] = {
        {"view past its buffer", false, [](ViewBatch& b) { b.set_view(1, 15, 0, 5); },
         "[vorna] Arrow column 0 ('t') with format 'vu' has a view outside its data"},
        {"view into a missing buffer", false, [](ViewBatch& b) { b.set_view(1, 15, 1, 0); },
         "[vorna] Arrow column 0 ('t') with format 'vu' has a view outside its data"},
        {"negative view length", false, [](ViewBatch& b) { b.set_view(0, -1, 0, 0); },
         "[vorna] Arrow column 0 ('t') with format 'vu' has a view outside its data"},
        {"index past the dictionary", true, [](ViewBatch& b) { b.indices[2] = 2; },
         "[vorna] Arrow column 0 ('d') with format 'dictionary<values=u, indices=c>' has an "
         "index outside its dictionary"},
        {"negative index", true, [](ViewBatch& b) { b.indices[0] = -1; },
         "[vorna] Arrow column 0 ('d') with format 'dictionary<values=u, indices=c>' has an "
         "index outside its dictionary"},
        {"no dictionary array", true, [](ViewBatch& b) { b.child.dictionary = nullptr; },
         "[vorna] Arrow column 0 ('d') with format 'dictionary<values=u, indices=c>' has no "
         "dictionary"},
    };
    for (const Case& c : cases) {
        ViewBatch b(c.dictionary);
        c.spoil(b);
        ArrowProfiler p("t", 0, ArrowFormats::Extended);
        // rfind from position 0 can match only at the start, so a result of 0 means the message
        // begins with the expected text. The second consume runs only when the check fails, to
        // print what came instead.
        EXPECT_EQ(consume_failure(p, b).rfind(c.message_start, 0), 0u)
            << c.what << ": " << consume_failure(p, b);
        EXPECT_EQ(p.initialised(), false) << c.what;  // nothing recorded
    }
}

TEST(ArrowStreamFormats, ListedReadingKeepsViewsAndDictionariesUnread) {
    for (bool dictionary : {false, true}) {
        ViewBatch b(dictionary);
        // Only data buffer 0 exists, so buffer 7 is out of range. The dictionary batch does not
        // use the views, so there this call has no effect on the column.
        b.set_view(1, 15, 7, 0);  // would be refused if it were read
        ArrowProfiler p("t", 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(consume_failure(p, b), "");
        testing::internal::GetCapturedStderr();
        const vorna::ColumnProfile c = p.finalize().columns[0];
        EXPECT_EQ(c.type_str, "unknown");
        EXPECT_EQ(c.non_null_count, 0);
    }
}

}  // namespace
