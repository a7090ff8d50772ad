/*
 * Drains an Arrow C stream into an ArrowProfiler and returns the number of rows read. The schema
 * is fetched once and serves every batch; each batch is then pulled, consumed and released before
 * the next is asked for. A stream whose schema is not a struct is presented as a table with one
 * column, since the profiler expects a struct of columns. If the profiler still has no columns at
 * the end, an empty batch fixes them. Failures are thrown as std::runtime_error naming the source,
 * and the scoped owners release whatever was obtained.
 */
#include "arrow/arrow_stream.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "arrow/arrow_c_abi.h"

namespace vorna {

namespace {

// Owns one of the stream's structures and calls its release once.
template <typename T>
class Released {
public:
    explicit Released(T& value) noexcept : value_(value) {}
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        // A null release marks a structure already released, or the empty array that ends a
        // stream, so there is nothing to call.
        if (value_.release != nullptr) value_.release(&value_);
    }

private:
    T& value_;
};

void no_release_schema(ArrowSchema*) noexcept {}
void no_release_array(ArrowArray*) noexcept {}

// The producer's own account of a failure, or its error code.
std::string stream_error(ArrowArrayStream& stream, int code) {
    const char* text = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
    // The text belongs to the stream, so it is copied into the returned string while the stream is
    // still alive.
    if (text != nullptr && text[0] != '\0') return text;
    return "error code " + std::to_string(code) + " (" + std::strerror(code) + ")";
}

// A one-column struct around a non-struct schema and its arrays.
struct SingleColumn {
    // The structs below point at these two members, so a SingleColumn must stay where it was
    // built.
    ArrowSchema* schema_child = nullptr;
    ArrowArray* array_child = nullptr;
    ArrowSchema schema{};
    ArrowArray array{};

    explicit SingleColumn(ArrowSchema& column) : schema_child(&column) {
        schema.format = "+s";
        schema.n_children = 1;
        schema.children = &schema_child;
        // The real column is released by its own owner; this callback only makes the wrapper count
        // as unreleased.
        schema.release = no_release_schema;
        array.n_children = 1;
        array.children = &array_child;
        array.release = no_release_array;
    }
    const ArrowArray& wrap(ArrowArray& column) {
        array_child = &column;
        // A struct has as many rows as its child: a column of 500 values becomes a batch of 500
        // rows.
        array.length = column.length;
        return array;
    }
};

// An empty batch of the schema's columns: fixes them when a stream has no
// batches (no child is read, every one being null over zero rows).
void consume_empty(ArrowProfiler& profiler, const ArrowSchema& schema) {
    // A negative count becomes zero, as the cast to size_t would otherwise ask for a huge vector.
    const int64_t n = schema.n_children > 0 ? schema.n_children : 0;
    std::vector<ArrowArray> children(static_cast<size_t>(n));
    std::vector<ArrowArray*> pointers(static_cast<size_t>(n));
    for (int64_t c = 0; c < n; ++c) {
        children[c].release = no_release_array;
        pointers[c] = &children[c];
    }
    ArrowArray empty{};
    empty.n_children = n;
    empty.children = pointers.data();
    empty.release = no_release_array;
    profiler.consume(schema, empty);
}

}  // namespace

int64_t consume_arrow_stream(ArrowProfiler& profiler, ArrowArrayStream& stream,
                             const std::string& source, ThreadPool* pool,
                             const std::function<void(int64_t)>& after_batch) {
    // Taken before the checks, so the stream is released on every way out, and last, after the
    // batch and schema.
    Released<ArrowArrayStream> stream_owner(stream);
    const std::string label = "[vorna] Arrow stream '" + source + "'";
    if (stream.release == nullptr) {
        throw std::runtime_error(label + " was already released: expected a stream that has "
                                         "not been read, found a null release callback");
    }
    if (stream.get_schema == nullptr || stream.get_next == nullptr) {
        throw std::runtime_error(label + " has no get_schema/get_next callbacks");
    }

    ArrowSchema schema{};
    if (const int code = stream.get_schema(&stream, &schema); code != 0) {
        throw std::runtime_error(label + " failed to give its schema: " +
                                 stream_error(stream, code));
    }
    Released<ArrowSchema> schema_owner(schema);
    if (schema.release == nullptr) {
        throw std::runtime_error(label + " gave a released schema");
    }
    const bool is_struct = schema.format != nullptr && std::strcmp(schema.format, "+s") == 0;
    SingleColumn single(schema);
    const ArrowSchema& table_schema = is_struct ? schema : single.schema;

    int64_t rows = 0;
    for (int64_t batch_number = 0;; ++batch_number) {
        ArrowArray batch{};
        if (const int code = stream.get_next(&stream, &batch); code != 0) {
            throw std::runtime_error(label + " failed at batch " + std::to_string(batch_number) +
                                     " (after " + std::to_string(rows) +
                                     " rows): " + stream_error(stream, code));
        }
        if (batch.release == nullptr) break;  // end of stream
        {
            // This block releases the batch before after_batch runs; its length is read while it
            // is still held.
            Released<ArrowArray> batch_owner(batch);
            profiler.consume(table_schema, is_struct ? batch : single.wrap(batch), pool);
            rows += batch.length;
        }
        // The callback gets the running total: batches of 100 and 50 rows report 100, then 150.
        if (after_batch) after_batch(rows);
    }
    if (!profiler.initialised()) consume_empty(profiler, table_schema);
    return rows;
}

}  // namespace vorna
