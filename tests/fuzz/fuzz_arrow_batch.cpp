// ArrowProfiler::consume_batch over batches built from fuzzer bytes: valid
// batches of every format, and batches with one field changed so that the
// profiler must refuse them (or read them as all-null).
//
// Every buffer is really allocated at the size its structure claims, in its
// own heap block, so a read past a buffer shows under AddressSanitizer. The
// interface carries no buffer sizes, so a structure that lies about one
// (an offset past the end of a real buffer) cannot be caught by anyone;
// those are not made here. The changes made are ones a careful reader can
// notice: negative or overflowing lengths and offsets, a child shorter than
// the batch, missing pointers, counts that disagree, a changed name or
// format in a later batch.
//
// Each structure's release frees its buffers and is counted: the profiler
// must release the array and the schema exactly once whenever it took them
// over, and never a child itself. A second profiler gets only the batches
// the first accepted; both must finish with the same report, since a
// refused batch leaves the profiler as it was (the twin gets the accepted
// ones with the same changes).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "arrow/arrow_c_abi.h"
#include "arrow/arrow_profiler.h"
#include "core/records.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_arrow_batch: %s\n", what.c_str());
    std::abort();
}

const char* const kFormats[] = {"c",   "C",   "s",   "S",       "i",     "I",      "l",
                                "L",   "e",   "f",   "g",       "b",     "u",      "U",
                                "z",   "Z",   "tdD", "tts",     "ttm",   "tdm",    "tsu:UTC",
                                "tsn:", "n",  "d:10,2", "+s",   "",      nullptr};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Bytes per position in buffer 1; 0 for bits; -4 / -8 for text offsets.
int value_width(const char* f) {
    if (f == nullptr) return 8;
    const std::string s(f);
    if (s == "c" || s == "C") return 1;
    if (s == "s" || s == "S" || s == "e") return 2;
    if (s == "i" || s == "I" || s == "f" || s == "tdD" || s == "tts" || s == "ttm") return 4;
    if (s == "b") return 0;
    if (s == "u") return -4;
    if (s == "U") return -8;
    return 8;  // 64-bit values, or a format that is never decoded
}

// What one column of one batch holds; made twice from the same description
// when the second profiler needs the batch too.
struct ChildPlan {
    const char* format = "i";
    std::string name;
    bool name_absent = false;
    int64_t offset = 0;
    int64_t extra_length = 0;  // beyond batch offset + length
    bool validity = false;
    bool values = true;
    int null_count_mode = 0;  // 0 counted, 1 unknown (-1), 2 all rows
    int64_t text_bytes = 0;
    uint32_t seed = 0;
    bool dictionary = false;
};

struct BatchPlan {
    int64_t length = 0;
    int64_t offset = 0;
    std::vector<ChildPlan> children;
    int mutation = 0;
    uint32_t mutation_arg = 0;
};

struct Counter {
    int calls = 0;
};

// Owns every block of one structure; the release callback frees them.
struct Held {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<const void*> buffers;
    std::vector<ArrowArray*> array_children;  // the list the parent shows
    std::vector<ArrowSchema*> schema_children;
    std::vector<ArrowArray*> owned_arrays;  // what its release releases
    std::vector<ArrowSchema*> owned_schemas;
    std::string format, name;
    Counter* counter = nullptr;
};

void release_array(ArrowArray* a) {
    auto* held = static_cast<Held*>(a->private_data);
    held->counter->calls += 1;
    for (ArrowArray* c : held->owned_arrays) {
        if (c != nullptr && c->release != nullptr) c->release(c);
    }
    delete held;
    a->release = nullptr;
    a->private_data = nullptr;
}

void release_schema(ArrowSchema* s) {
    auto* held = static_cast<Held*>(s->private_data);
    held->counter->calls += 1;
    for (ArrowSchema* c : held->owned_schemas) {
        if (c != nullptr && c->release != nullptr) c->release(c);
    }
    if (s->dictionary != nullptr && s->dictionary->release != nullptr) {
        s->dictionary->release(s->dictionary);
    }
    delete held;
    s->release = nullptr;
    s->private_data = nullptr;
}

// xorshift32: buffer contents from a child's seed.
uint32_t next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// One batch as C structures. The structures themselves live here (the
// caller's stack, in Arrow terms); their release callbacks free what they
// point to.
struct Batch {
    ArrowSchema schema{};
    ArrowArray array{};
    std::vector<ArrowSchema> child_schemas;
    std::vector<ArrowArray> child_arrays;
    std::vector<ArrowSchema> dictionaries;
    Counter schema_counter, array_counter;
    std::vector<Counter> child_counters;  // schemas, then arrays, then dictionaries

    explicit Batch(const BatchPlan& plan) {
        const size_t n = plan.children.size();
        child_schemas.resize(n);
        child_arrays.resize(n);
        dictionaries.resize(n);
        child_counters.resize(3 * n);
        auto* schema_held = new Held;
        schema_held->counter = &schema_counter;
        auto* array_held = new Held;
        array_held->counter = &array_counter;
        for (size_t c = 0; c < n; ++c) {
            const ChildPlan& cs = plan.children[c];
            ArrowSchema& s = child_schemas[c];
            auto* sh = new Held;
            sh->counter = &child_counters[c];
            if (cs.format != nullptr) sh->format = cs.format;
            sh->name = cs.name;
            s.format = cs.format != nullptr ? sh->format.c_str() : nullptr;
            s.name = cs.name_absent ? nullptr : sh->name.c_str();
            s.release = &release_schema;
            s.private_data = sh;
            if (cs.dictionary) {
                ArrowSchema& d = dictionaries[c];
                auto* dh = new Held;
                dh->counter = &child_counters[2 * n + c];
                dh->format = "u";
                d.format = dh->format.c_str();
                d.release = &release_schema;
                d.private_data = dh;
                s.dictionary = &d;
            }
            schema_held->schema_children.push_back(&s);
            schema_held->owned_schemas.push_back(&s);

            ArrowArray& a = child_arrays[c];
            auto* ah = new Held;
            ah->counter = &child_counters[n + c];
            a.length = plan.offset + plan.length + cs.extra_length;
            a.offset = cs.offset;
            const int64_t positions = cs.offset + a.length;
            uint32_t seed = cs.seed | 1;
            auto block = [&](int64_t bytes) {
                // At least one byte, so that an empty buffer is still a
                // pointer of its own; exactly the bytes claimed otherwise.
                const size_t size = static_cast<size_t>(bytes > 0 ? bytes : 1);
                ah->blocks.emplace_back(new uint8_t[size]);
                uint8_t* p = ah->blocks.back().get();
                for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(next(seed));
                return p;
            };
            const uint8_t* validity = cs.validity ? block((positions + 7) / 8) : nullptr;
            int64_t nulls = 0;
            for (int64_t r = 0; r < plan.length; ++r) {
                const int64_t p = cs.offset + plan.offset + r;
                if (validity != nullptr && ((validity[p >> 3] >> (p & 7)) & 1) == 0) ++nulls;
            }
            const int width = value_width(cs.format);
            const void* values = nullptr;
            const void* text = nullptr;
            if (cs.values) {
                if (width > 0) {
                    values = block(positions * width);
                } else if (width == 0) {
                    values = block((positions + 7) / 8);
                } else {
                    // Offsets within the text buffer, in any order: a
                    // decreasing pair is an empty text.
                    uint8_t* o = block((positions + 1) * -width);
                    for (int64_t p = 0; p <= positions; ++p) {
                        const int64_t v =
                            cs.text_bytes == 0 ? 0 : next(seed) % (cs.text_bytes + 1);
                        if (width == -4) {
                            const auto v32 = static_cast<int32_t>(v);
                            std::memcpy(o + 4 * p, &v32, 4);
                        } else {
                            std::memcpy(o + 8 * p, &v, 8);
                        }
                    }
                    values = o;
                    text = block(cs.text_bytes);
                }
            }
            ah->buffers = {validity, values, text};
            a.n_buffers = width < 0 ? 3 : 2;
            a.buffers = ah->buffers.data();
            a.null_count = cs.null_count_mode == 0 ? nulls
                           : cs.null_count_mode == 1 ? -1
                                                     : plan.length;
            a.release = &release_array;
            a.private_data = ah;
            array_held->array_children.push_back(&a);
            array_held->owned_arrays.push_back(&a);
        }
        schema.format = "+s";
        schema.n_children = static_cast<int64_t>(n);
        schema.children = schema_held->schema_children.data();
        schema.release = &release_schema;
        schema.private_data = schema_held;
        array.length = plan.length;
        array.offset = plan.offset;
        array.null_count = 0;
        array.n_children = static_cast<int64_t>(n);
        array.children = array_held->array_children.data();
        array.release = &release_array;
        array.private_data = array_held;
    }

    // Whatever the profiler did not release is released here, so that no
    // run leaks; every structure must end released exactly once.
    void finish(bool profiler_owned) {
        if (profiler_owned && (schema_counter.calls != 1 || array_counter.calls != 1)) {
            fail("a batch the profiler took over was released " +
                 std::to_string(array_counter.calls) + " time(s) (array) and " +
                 std::to_string(schema_counter.calls) + " time(s) (schema)");
        }
        if (!profiler_owned && (schema_counter.calls != 0 || array_counter.calls != 0)) {
            fail("a batch refused before it was taken over was released");
        }
        // A structure whose callback a change removed is released through
        // the callback all the same.
        if (array_counter.calls == 0) release_array(&array);
        if (schema_counter.calls == 0) release_schema(&schema);
        for (size_t i = 0; i < child_counters.size(); ++i) {
            const bool exists = i < 2 * child_schemas.size() ||
                                child_schemas[i - 2 * child_schemas.size()].dictionary != nullptr;
            if (child_counters[i].calls != (exists ? 1 : 0)) {
                fail("a child structure was released " + std::to_string(child_counters[i].calls) +
                     " time(s)");
            }
        }
    }
};

// Changes one field of a built batch. Returns true when the change leaves
// the batch unreleased by the profiler (refused by the first checks).
bool mutate(Batch& b, const BatchPlan& plan) {
    const size_t n = plan.children.size();
    const uint32_t k = plan.mutation_arg;
    ArrowArray* child = n > 0 ? &b.child_arrays[k % n] : nullptr;
    switch (plan.mutation) {
        case 1: b.array.length = -1 - static_cast<int64_t>(k % 3); break;
        case 2: b.array.offset = -1; break;
        case 3:
            // Longer than its children: refused when a child is read.
            b.array.length += 1 + static_cast<int64_t>(k % 5);
            break;
        case 4:
            if (child != nullptr) child->length -= 1 + static_cast<int64_t>(k % 3);
            break;
        case 5:
            if (child != nullptr) child->offset = -1 - static_cast<int64_t>(k % 2);
            break;
        case 6:
            // offset + length past 2^63 - 1 (with no rows there is nothing
            // to overflow).
            if (child != nullptr) {
                child->offset = child->length > 0 ? INT64_MAX - (child->length - 1) : INT64_MAX;
            }
            break;
        case 7:
            if (child != nullptr) child->n_buffers = k % 2;
            break;
        case 8:
            if (child != nullptr) child->buffers = nullptr;
            break;
        case 9:
            // No values: refused unless every row is null.
            if (child != nullptr && child->n_buffers >= 2) {
                static_cast<Held*>(child->private_data)->buffers[1] = nullptr;
            }
            break;
        case 10:
            if (child != nullptr) child->null_count = b.array.length;
            break;
        case 11:
            if (child != nullptr) child->null_count = -1;
            break;
        case 12: b.schema.n_children += (k % 2) ? 1 : -1; break;
        case 13: b.array.n_children += (k % 2) ? 1 : -1; break;
        case 14:
            if (n > 0) b.schema.children = nullptr;
            break;
        case 15:
            if (n > 0) b.array.children = nullptr;
            break;
        case 16:
            if (n > 0) static_cast<Held*>(b.schema.private_data)->schema_children[k % n] = nullptr;
            break;
        case 17:
            if (n > 0) static_cast<Held*>(b.array.private_data)->array_children[k % n] = nullptr;
            break;
        case 18: b.schema.release = nullptr; return true;
        case 19: b.array.release = nullptr; return true;
        default: break;
    }
    return false;
}

BatchPlan read_batch(FuzzedDataProvider& in, const std::vector<ChildPlan>* first) {
    BatchPlan b;
    b.length = in.ConsumeIntegralInRange<int64_t>(0, 70);
    b.offset = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(0, 9) : 0;
    const size_t n = first != nullptr ? first->size() : in.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t c = 0; c < n; ++c) {
        ChildPlan cs;
        if (first != nullptr) {
            // A later batch keeps the first one's columns, unless changed.
            cs.format = (*first)[c].format;
            cs.name = (*first)[c].name;
            cs.name_absent = (*first)[c].name_absent;
            cs.dictionary = (*first)[c].dictionary;
        } else {
            cs.format = kFormats[in.ConsumeIntegralInRange<size_t>(0, kFormatCount - 1)];
            cs.name = in.ConsumeRandomLengthString(6);
            cs.name_absent = in.ConsumeIntegralInRange(0, 15) == 0;
            cs.dictionary = in.ConsumeIntegralInRange(0, 15) == 0;
        }
        cs.offset = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(0, 17) : 0;
        cs.extra_length = in.ConsumeIntegralInRange<int64_t>(0, 3);
        cs.validity = in.ConsumeBool();
        cs.values = in.ConsumeIntegralInRange(0, 15) != 0;
        cs.null_count_mode = in.ConsumeIntegralInRange(0, 5) == 0 ? 1 + in.ConsumeBool() : 0;
        cs.text_bytes = in.ConsumeIntegralInRange<int64_t>(0, 40);
        cs.seed = in.ConsumeIntegral<uint32_t>();
        b.children.push_back(cs);
    }
    if (first != nullptr && n > 0 && in.ConsumeIntegralInRange(0, 7) == 0) {
        ChildPlan& cs = b.children[in.ConsumeIntegralInRange<size_t>(0, n - 1)];
        if (in.ConsumeBool()) {
            cs.name += "x";
        } else {
            cs.format = kFormats[in.ConsumeIntegralInRange<size_t>(0, kFormatCount - 1)];
        }
    }
    b.mutation = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange(0, 19);
    b.mutation_arg = in.ConsumeIntegral<uint32_t>();
    return b;
}

// Runs one batch; returns true when the profiler accepted it.
bool consume(vorna::ArrowProfiler& p, const BatchPlan& plan) {
    Batch b(plan);
    const bool early_refusal = mutate(b, plan);
    bool accepted = true;
    try {
        p.consume_batch(reinterpret_cast<uintptr_t>(&b.schema), reinterpret_cast<uintptr_t>(&b.array));
    } catch (const std::runtime_error& e) {
        accepted = false;
        if (std::strncmp(e.what(), "[vorna] ", 8) != 0) fail(std::string("message: ") + e.what());
    }
    if (early_refusal && accepted) fail("a batch without a release callback was accepted");
    b.finish(!early_refusal);
    return accepted;
}

std::string report_of(const vorna::DatasetProfile& p) { return p.to_json(2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    vorna::ArrowProfiler profiler("fuzz", 100);
    vorna::ArrowProfiler twin("fuzz", 100);
    std::vector<ChildPlan> first;
    bool have_first = false;
    const int batches = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < batches && in.remaining_bytes() > 0; ++i) {
        const BatchPlan plan = read_batch(in, have_first ? &first : nullptr);
        if (consume(profiler, plan)) {
            if (!have_first) {
                first = plan.children;
                have_first = true;
            }
            if (!consume(twin, plan)) fail("the twin refused a batch the profiler took");
        }
    }
    const std::string once = report_of(profiler.finalize());
    if (report_of(profiler.finalize()) != once) fail("a second finalize gave another profile");
    if (report_of(twin.finalize()) != once) {
        fail("refused batches changed the profile:\n" + once + "\n" + report_of(twin.finalize()));
    }
    // After finalize every batch is refused and left to its owner.
    BatchPlan late;
    late.length = 1;
    late.children.resize(1);
    Batch b(late);
    try {
        profiler.consume_batch(reinterpret_cast<uintptr_t>(&b.schema),
                               reinterpret_cast<uintptr_t>(&b.array));
        fail("a batch after finalize was accepted");
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "[vorna] Cannot consume batch after profiler is finalized") {
            fail(std::string("after finalize: ") + e.what());
        }
    }
    b.finish(false);
    return 0;
}
