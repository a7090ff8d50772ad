/*
 * Profiles a table from Arrow batches handed over through the C data interface. A batch is checked
 * in full first, with its buffer views collected in batch_; the first accepted batch also fixes
 * the columns and builds the statistics. Recording then walks the rows in windows: the columns
 * decode into their accumulators and sketches and leave doubles in pair_values_, which the pair
 * window turns into pair records. finalize builds the profile once and drops the statistics, while
 * partial copies them and lets the profiler go on.
 */
#include "arrow/arrow_profiler.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arrow/arrow_c_abi.h"
#include "arrow/arrow_datetime.h"
#include "arrow/arrow_decode_extended.h"
#include "core/column_finalize.h"
#include "core/partial_state.h"
#include "core/distinct_sketch.h"
#include "csv/pending_tasks.h"
#include "csv/thread_pool.h"

namespace vorna {

namespace {

// Releases the array and then the schema when consume_batch ends, whichever
// way it ends, once the profiler has taken them over.
class BatchOwner {
public:
    // Holds plain pointers, so both structures must outlive it. Copying is off because two owners
    // would release the same batch twice.
    BatchOwner(ArrowSchema* schema, ArrowArray* array) noexcept : schema_(schema), array_(array) {}
    BatchOwner(const BatchOwner&) = delete;
    BatchOwner& operator=(const BatchOwner&) = delete;
    ~BatchOwner() {
        // A null release marks a structure that has already been released, so it is left alone.
        if (array_->release != nullptr) array_->release(array_);
        if (schema_->release != nullptr) schema_->release(schema_);
    }

private:
    ArrowSchema* schema_;
    ArrowArray* array_;
};

// Callers count on this not returning: the code after a failed check goes on to use the very
// pointer or number that was refused.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Null becomes the empty text, as building a std::string from null is undefined. A missing name
// and an empty one therefore compare equal in check_schema_matches.
std::string text_of(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::string column_label(int64_t c, const char* name) {
    return "column " + std::to_string(c) + " ('" + text_of(name) + "')";
}

// Position of the first row of [p0, p0 + rows) that the validity bitmap does
// not mark null, or -1.
int64_t first_present_row(const uint8_t* validity, int64_t p0, int64_t rows) noexcept {
    // The row returned is counted from p0, not from the start of the bitmap, so a message can name
    // the batch's own row.
    for (int64_t r = 0; r < rows; ++r) {
        if (!arrow::is_null_at(validity, p0 + r)) return r;
    }
    return -1;
}

// A dictionary-encoded child's format names its index type; its values have
// a format of their own. Reading the indices as the column's values would
// profile category codes, so such a column is shown (in messages, the schema
// check and unsupported_types) as both formats and is not decoded.
std::string shown_format(const ArrowSchema& child) {
    // Int32 indices over utf8 texts are shown as "dictionary<values=u, indices=i>", so a later
    // batch that sends the same column as plain "u" fails the schema check.
    if (child.dictionary == nullptr) return text_of(child.format);
    return "dictionary<values=" + text_of(child.dictionary->format) +
           ", indices=" + text_of(child.format) + ">";
}

// The texts of a text column's present rows must lie where memory can be:
// their offsets come from the batch like any other value.
template <typename Offset>
void check_text_offsets(int64_t c, const char* name, const arrow::ColumnView& view, int64_t rows) {
    // Ends as the largest end offset of a present, non-empty row, so one range test after the loop
    // covers all the texts. Offsets 0, 5, 5, 9 give texts of 5, 0 and 4 bytes and a reach of 9;
    // with no such row it stays 0.
    int64_t reach = 0;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = view.offset + r;
        if (arrow::is_null_at(view.validity, p)) continue;
        Offset begin, end;
        // memcpy because the buffer may not be aligned for Offset. Row p lies between entries p
        // and p + 1, so the buffer holds one more offset than it has rows.
        std::memcpy(&begin, static_cast<const char*>(view.values) + p * sizeof(Offset), sizeof(Offset));
        std::memcpy(&end, static_cast<const char*>(view.values) + (p + 1) * sizeof(Offset),
                    sizeof(Offset));
        // Stands before the negative test, so an empty or reversed pair is passed over even when
        // it starts below zero.
        if (end <= begin) continue;  // read as the empty text
        if (begin < 0) {
            fail("[vorna] Arrow " + column_label(c, name) +
                 " cannot be addressed: expected text offsets >= 0, found " +
                 std::to_string(begin) + " at row " + std::to_string(r));
        }
        reach = std::max<int64_t>(reach, static_cast<int64_t>(end));
    }
    if (!arrow::addressable(view.text, reach)) {
        fail("[vorna] Arrow " + column_label(c, name) +
             " cannot be addressed: expected its text bytes to lie in addressable memory, found "
             "a text offset of " +
             std::to_string(reach));
    }
}

}  // namespace

// total_rows is taken as given: it becomes the profile's row count, and the batches' lengths are
// not added up against it.
ArrowProfiler::ArrowProfiler(std::string file_name, int64_t total_rows, ArrowFormats formats,
                             bool detect_dates)
    : file_name_(std::move(file_name)),
      total_rows_(total_rows),
      formats_(formats),
      detect_dates_(detect_dates) {}

// Takes over both structures, but only once the checks below have passed: a call refused before
// owner is built releases nothing and leaves them with the caller. From then on they are released
// whether consume returns or throws.
void ArrowProfiler::consume_batch(uintptr_t schema_ptr, uintptr_t array_ptr) {
    if (finalized_) fail("[vorna] Cannot consume batch after profiler is finalized");
    if (schema_ptr == 0 || array_ptr == 0) {
        fail("[vorna] Null Arrow schema/array pointer passed to consume_batch");
    }
    auto* schema = reinterpret_cast<ArrowSchema*>(schema_ptr);
    auto* array = reinterpret_cast<ArrowArray*>(array_ptr);
    if (schema->release == nullptr) {
        fail("[vorna] Arrow schema has null release callback \xE2\x80\x94 already consumed or "
             "invalid");
    }
    if (array->release == nullptr) {
        fail("[vorna] Arrow array has null release callback \xE2\x80\x94 already consumed or "
             "invalid");
    }
    BatchOwner owner(schema, array);
    consume(*schema, *array);
}

// Unlike consume_batch, leaves releasing both structures to the caller. Up to initialise only a
// local plan and batch_ are written, and batch_ is filled afresh for the next batch, so a refusal
// costs no recorded data. Without a pool the whole batch is recorded on the calling thread.
void ArrowProfiler::consume(const ArrowSchema& schema_ref, const ArrowArray& array_ref,
                            ThreadPool* pool) {
    if (finalized_) fail("[vorna] Cannot consume batch after profiler is finalized");
    const ArrowSchema* schema = &schema_ref;
    const ArrowArray* array = &array_ref;

    // Everything is checked before anything is recorded, so a refused batch
    // leaves the profiler exactly as it was.
    if (!initialised_) {
        if (schema->n_children != array->n_children) {
            fail("[vorna] Arrow schema/array column count mismatch: schema=" +
                 std::to_string(schema->n_children) +
                 " array=" + std::to_string(array->n_children));
        }
    } else {
        // Both counts must equal the number fixed by the first accepted batch. A refused first
        // batch fixes nothing, since initialised_ is still false after it.
        const auto n = static_cast<int64_t>(columns_.size());
        if (schema->n_children != n || array->n_children != n) {
            fail("[vorna] Arrow batch column count mismatch: schema=" +
                 std::to_string(schema->n_children) + " array=" +
                 std::to_string(array->n_children) + " expected=" + std::to_string(n));
        }
    }
    const int64_t n_cols = schema->n_children;
    // The schema's and the array's counts are known to be equal by now, so this one test covers
    // both.
    if (n_cols < 0) {
        fail("[vorna] Arrow batch has a negative column count: expected n_children >= 0, found " +
             std::to_string(n_cols));
    }
    if (array->length < 0) {
        fail("[vorna] Arrow batch has a negative length: expected length >= 0, found " +
             std::to_string(array->length));
    }
    if (array->offset < 0) {
        fail("[vorna] Arrow batch has a negative offset: expected offset >= 0, found " +
             std::to_string(array->offset));
    }
    // Comes before plan_columns and check_schema_matches, which follow these pointers without
    // tests of their own. A table of no columns may have a null list.
    if (n_cols > 0 && schema->children == nullptr) {
        fail("[vorna] Arrow schema has no children list: expected " + std::to_string(n_cols) +
             " child schemas, found a null children pointer");
    }
    for (int64_t c = 0; c < n_cols; ++c) {
        if (schema->children[c] == nullptr) {
            fail("[vorna] Arrow schema child " + std::to_string(c) +
                 " is missing: expected a child schema, found a null pointer");
        }
    }

    std::vector<Column> planned;
    if (initialised_) {
        check_schema_matches(*schema);
    } else {
        planned = plan_columns(*schema);
    }
    // For a first batch the layouts come from the local plan, which initialise takes over only
    // after the batch has passed.
    check_children(*schema, *array, initialised_ ? columns_ : planned);
    if (!initialised_) initialise(*schema, std::move(planned));
    record_batch(*schema, array->length, pool);
}

// Changes no state, so the plan can be dropped if the batch is refused. A column's type is settled
// in layers, each able to replace the one before: the listed formats, then the extended ones where
// those gave no layout, then the microsecond reading when detect_dates_ is set.
std::vector<ArrowProfiler::Column> ArrowProfiler::plan_columns(const ArrowSchema& schema) const {
    const bool extended = formats_ == ArrowFormats::Extended;
    std::vector<Column> columns(static_cast<size_t>(schema.n_children));
    for (size_t c = 0; c < columns.size(); ++c) {
        const ArrowSchema& child = *schema.children[c];
        Column& col = columns[c];
        col.format = shown_format(child);
        // Points at the schema whose format describes the values: the child itself, its
        // dictionary, or null for a dictionary that is not read, which then skips classification
        // altogether.
        const ArrowSchema* values = &child;
        if (child.dictionary != nullptr) {
            // Read as its values when the indices are integers and the
            // values are not themselves dictionary-encoded.
            const arrow::Layout index = arrow::classify_format(text_of(child.format)).layout;
            values = nullptr;
            if (extended && arrow::is_index_layout(index) &&
                child.dictionary->dictionary == nullptr) {
                values = child.dictionary;
                col.dictionary = true;
                col.index_layout = index;
            }
        }
        if (values != nullptr) {
            const std::string format = text_of(values->format);
            const arrow::ColumnFormat f = arrow::classify_format(format);
            col.kind = f.kind;
            col.layout = f.layout;
            // "z" is an example: the first list types it Str but gives it no layout, and it gets
            // one only here.
            if (extended && f.layout == arrow::Layout::None) {
                const arrow::ExtendedFormat x = arrow::classify_extended_format(format);
                if (x.layout != arrow::Layout::None) {
                    col.kind = x.kind;
                    col.layout = x.layout;
                    col.decimal_bytes = x.decimal_bytes;
                    col.decimal_scale = x.decimal_scale;
                }
            }
            if (detect_dates_) {
                // Durations too, on either list of formats: they share the
                // microsecond scale.
                arrow::MicrosFormat m = arrow::classify_micros_format(format);
                // For a dictionary column this format is that of the values, not of the indices,
                // so dates stored as categories are covered too.
                if (m.unit != DatetimeUnit::None) {
                    col.kind = CellKind::Datetime;
                    col.layout = m.layout;
                    col.micros_multiply = m.multiply;
                    col.micros_divide = m.divide;
                    col.datetime_unit = m.unit;
                    col.datetime_zone = std::move(m.zone);
                }
            }
        }
        // A dictionary whose values have no layout is handled like other undecoded columns, so no
        // later step goes looking for its indices.
        if (col.layout == arrow::Layout::None) col.dictionary = false;
        col.warns = col.layout == arrow::Layout::None;
        col.listed = col.kind == CellKind::Unknown;  // "z"/"Z" warn but are typed str
    }
    return columns;
}

void ArrowProfiler::check_schema_matches(const ArrowSchema& schema) const {
    // consume has already matched columns_.size() with n_children, so each child exists. Comparing
    // by position refuses renamed or reordered columns, whose values would otherwise go into
    // another column's accumulator.
    for (size_t c = 0; c < columns_.size(); ++c) {
        const ArrowSchema& child = *schema.children[c];
        const std::string name = text_of(child.name);
        const std::string format = shown_format(child);
        if (name != accumulators_[c].name || format != columns_[c].format) {
            fail("[vorna] Arrow batch schema mismatch at column " + std::to_string(c) +
                 ": expected name='" + accumulators_[c].name + "', format='" + columns_[c].format +
                 "'; got name='" + name + "', format='" + format + "'");
        }
    }
}

// Checks every pointer and bound that record_batch will use and fills batch_.
void ArrowProfiler::check_children(const ArrowSchema& schema, const ArrowArray& array,
                                   const std::vector<Column>& columns) {
    // Nothing is recorded here. A column that leaves the loop early keeps the entry it has so far,
    // which record_column turns into nulls; the mode becomes Values only after all of the column's
    // checks have passed.
    const int64_t n_cols = static_cast<int64_t>(columns.size());
    const int64_t rows = array.length;
    const int64_t base = array.offset;
    if (n_cols > 0 && array.children == nullptr) {
        fail("[vorna] Arrow array has no children list: expected " + std::to_string(n_cols) +
             " child arrays, found a null children pointer");
    }
    batch_.resize(static_cast<size_t>(n_cols));
    for (int64_t c = 0; c < n_cols; ++c) {
        const ArrowArray* child = array.children[c];
        if (child == nullptr) {
            fail("[vorna] Arrow array child " + std::to_string(c) +
                 " is missing: expected a child array, found a null pointer");
        }
        const Column& col = columns[static_cast<size_t>(c)];
        const char* name = schema.children[c]->name;
        if (child->offset < 0) {
            fail("[vorna] Arrow " + column_label(c, name) +
                 " has a negative offset: expected offset >= 0, found " +
                 std::to_string(child->offset));
        }
        ChildRead& read = batch_[static_cast<size_t>(c)];
        // Cleared for each batch, because the old entry still points into the previous batch,
        // whose memory may be gone.
        read = ChildRead{};
        // Stands before the unsupported test, so a column that leaves here raises no warning even
        // if its format cannot be decoded. A null_count of -1 (not computed) never matches, as
        // rows is at least 0; an empty batch with a count of 0 leaves here too.
        if (child->null_count == rows) continue;  // every row null; buffers unread
        if (col.warns) {
            read.mode = ReadMode::Unsupported;
            continue;
        }
        // Without a buffer list or a values slot every row counts as null.
        if (child->buffers == nullptr || child->n_buffers < 2) continue;

        // A struct's row i is row base + i of each child, so the child must
        // reach that far (the buffers themselves cannot be measured).
        if (child->length < 0 || base > child->length || rows > child->length - base) {
            fail("[vorna] Arrow " + column_label(c, name) + " is too short: expected at least " +
                 std::to_string(base) + " + " + std::to_string(rows) +
                 " rows (batch offset + length), found length " + std::to_string(child->length));
        }
        // The check above has shown that base + rows is at most the child's length. With offset +
        // length fitting in 64 bits, the sums for view.offset and end below cannot overflow
        // either.
        if (child->offset > INT64_MAX - child->length) {
            fail("[vorna] Arrow " + column_label(c, name) +
                 " cannot be addressed: expected offset + length to fit in 64 bits, found "
                 "offset " +
                 std::to_string(child->offset) + " and length " + std::to_string(child->length));
        }
        arrow::ColumnView& view = read.view;
        // The struct's offset and the child's own add up: batch offset 2 and child offset 3 put
        // row 0 at buffer position 5.
        view.offset = child->offset + base;
        view.validity = static_cast<const uint8_t*>(child->buffers[0]);
        view.values = child->buffers[1];
        if (child->n_buffers >= 3) view.text = static_cast<const char*>(child->buffers[2]);
        // Rows [view.offset, end) of the buffers are read below; an offset
        // or length no buffer can reach would read wild memory.
        const int64_t end = view.offset + rows;
        auto unaddressable = [&](const char* what) {
            fail("[vorna] Arrow " + column_label(c, name) + " cannot be addressed: expected its " +
                 what + " for rows [" + std::to_string(view.offset) + ", " + std::to_string(end) +
                 ") to lie in addressable memory, found offset " + std::to_string(child->offset) +
                 " and batch offset " + std::to_string(base));
        };
        // The range is measured from the start of the bitmap, not from view.offset: end = 17 asks
        // for 3 bytes, which hold bits 0 to 16.
        if (view.validity != nullptr && !arrow::addressable(view.validity, end / 8 + 1)) {
            unaddressable("validity bitmap");
        }
        // A dictionary column's buffer 1 holds its indices; its values are
        // checked with the dictionary.
        const arrow::Layout read_layout = col.dictionary ? col.index_layout : col.layout;
        if (view.values != nullptr &&
            !arrow::addressable(view.values, arrow::value_bytes(read_layout, end))) {
            unaddressable(read_layout == arrow::Layout::Utf8 || read_layout == arrow::Layout::LargeUtf8
                              ? "offsets"
                              : "values");
        }
        // Comes after the test above because it reads the offsets buffer itself. A dictionary
        // column has indices in buffer 1, so its texts are left to check_dictionary.
        if (!col.dictionary && view.values != nullptr && view.text != nullptr) {
            if (col.layout == arrow::Layout::Utf8) check_text_offsets<int32_t>(c, name, view, rows);
            if (col.layout == arrow::Layout::LargeUtf8) check_text_offsets<int64_t>(c, name, view, rows);
        }
        view.decimal_bytes = col.decimal_bytes;
        view.decimal_scale = col.decimal_scale;
        view.micros_multiply = col.micros_multiply;
        view.micros_divide = col.micros_divide;
        if (view.values == nullptr) {
            // A missing values buffer is accepted only when the bitmap marks each row null.
            // Without a bitmap every row is present, so row 0 is reported unless the batch is
            // empty.
            const int64_t present = view.validity != nullptr
                                        ? first_present_row(view.validity, view.offset, rows)
                                        : (rows > 0 ? 0 : -1);
            if (present >= 0) {
                const bool text = col.layout == arrow::Layout::Utf8 ||
                                  col.layout == arrow::Layout::LargeUtf8;
                fail("[vorna] Arrow " + column_label(c, name) + " with format '" + col.format +
                     "' has no " + (text ? "offsets" : "values") +
                     " buffer: expected buffer 1 for its non-null rows, found a null pointer"
                     " (row " + std::to_string(present) + " is not null)");
            }
            continue;  // validity marks every row null
        }
        // These two read indices and views through the pointers just tested, so they have to come
        // after those tests.
        if (col.dictionary) {
            check_dictionary(c, name, col, *child, rows, read);
        } else if (col.layout == arrow::Layout::TextView) {
            check_views(c, name, col, *child, rows, view);
        }
        read.mode = ReadMode::Values;
        // Dictionary columns stay out even when their values are doubles, matching initialise,
        // which gives them no pair slot.
        read.feeds_pairs = !col.dictionary && arrow::feeds_pairs(col.layout);
    }
}

// A view column's buffers: validity, views, the data buffers, and last the
// data buffers' sizes. Every view of a non-null row must point inside them.
void ArrowProfiler::check_views(int64_t c, const char* name, const Column& col,
                                const ArrowArray& a, int64_t rows, arrow::ColumnView& view) {
    // With exactly three buffers there are no data buffers and the sizes pointer may be null:
    // first_bad_view refuses a view that names a data buffer before it would read a size.
    if (a.n_buffers < 3 || (a.n_buffers > 3 && a.buffers[a.n_buffers - 1] == nullptr)) {
        fail("[vorna] Arrow " + column_label(c, name) + " with format '" + col.format +
             "' has no buffer sizes: expected at least 3 buffers with the last holding the "
             "data buffer sizes, found " + std::to_string(a.n_buffers) + " buffers");
    }
    view.variadic = a.buffers + 2;
    // Validity and views in front and the sizes at the end are not data: of 5 buffers, 2 and 3 are
    // data buffers and 4 holds their sizes.
    view.variadic_count = a.n_buffers - 3;
    const auto* sizes = static_cast<const int64_t*>(a.buffers[a.n_buffers - 1]);
    const int64_t bad = arrow::first_bad_view(view, sizes, rows);
    if (bad >= 0) {
        fail("[vorna] Arrow " + column_label(c, name) + " with format '" + col.format +
             "' has a view outside its data: expected a text inside one of its " +
             std::to_string(view.variadic_count) + " data buffers, found row " +
             std::to_string(bad) + " pointing elsewhere");
    }
}

// A dictionary column: the child holds the indices (already in read.view),
// the dictionary array the values, which every index must reach.
void ArrowProfiler::check_dictionary(int64_t c, const char* name, const Column& col,
                                     const ArrowArray& a, int64_t rows, ChildRead& read) {
    // The dictionary has a length and offset of its own, unrelated to the number of rows in the
    // batch.
    const ArrowArray* d = a.dictionary;
    if (d == nullptr) {
        fail("[vorna] Arrow " + column_label(c, name) + " with format '" + col.format +
             "' has no dictionary: expected a dictionary array, found a null pointer");
    }
    // Tested first because dictionary_end below is this sum, and an overflow there would spoil
    // each range check that uses it.
    if (d->length < 0 || d->offset < 0 || d->offset > INT64_MAX - d->length) {
        fail("[vorna] Arrow " + column_label(c, name) +
             " has a dictionary that cannot be addressed: expected offset >= 0 and length >= 0 "
             "summing within 64 bits, found offset " + std::to_string(d->offset) +
             " and length " + std::to_string(d->length));
    }
    arrow::ColumnView& values = read.values;
    values = arrow::ColumnView{};
    values.offset = d->offset;
    values.decimal_bytes = col.decimal_bytes;
    values.decimal_scale = col.decimal_scale;
    values.micros_multiply = col.micros_multiply;
    values.micros_divide = col.micros_divide;
    // Taken one by one, since a dictionary with few buffers is not refused outright: a buffer it
    // lacks stays null in the view, and the index check below deals with absent values.
    if (d->buffers != nullptr && d->n_buffers >= 1) {
        values.validity = static_cast<const uint8_t*>(d->buffers[0]);
    }
    if (d->buffers != nullptr && d->n_buffers >= 2) values.values = d->buffers[1];
    if (d->buffers != nullptr && d->n_buffers >= 3) {
        values.text = static_cast<const char*>(d->buffers[2]);
    }
    const int64_t dictionary_end = d->offset + d->length;
    auto unaddressable = [&](const char* what) {
        fail("[vorna] Arrow " + column_label(c, name) + " has a dictionary that cannot be "
             "addressed: expected its " + what + " for rows [" + std::to_string(d->offset) + ", " +
             std::to_string(dictionary_end) + ") to lie in addressable memory");
    };
    if (values.validity != nullptr && !arrow::addressable(values.validity, dictionary_end / 8 + 1)) {
        unaddressable("validity bitmap");
    }
    if (values.values != nullptr &&
        !arrow::addressable(values.values, arrow::value_bytes(col.layout, dictionary_end))) {
        unaddressable("values");
    }
    // All d->length entries are tested, used or not, so a bad offset in an entry that no row
    // points to still refuses the batch.
    if (values.values != nullptr && values.text != nullptr) {
        if (col.layout == arrow::Layout::Utf8) check_text_offsets<int32_t>(c, name, values, d->length);
        if (col.layout == arrow::Layout::LargeUtf8) check_text_offsets<int64_t>(c, name, values, d->length);
    }
    // Without a values buffer no entry can be read, so the usable length drops to 0 and each
    // non-null index is refused. A column whose indices are all null still passes.
    const int64_t reach = d->length > 0 && values.values == nullptr ? 0 : d->length;
    const int64_t bad = arrow::first_bad_index(read.view, col.index_layout, rows, reach);
    if (bad >= 0) {
        fail("[vorna] Arrow " + column_label(c, name) + " with format '" + col.format +
             "' has an index outside its dictionary: expected indices below " +
             std::to_string(reach) + " (the dictionary's readable length), found one at row " +
             std::to_string(bad));
    }
    // Besides checking, this fills in the data buffers that the decode loop follows. With a reach
    // of 0 there is no view to read.
    if (col.layout == arrow::Layout::TextView && reach > 0) {
        check_views(c, name, col, *d, d->length, values);
    }
}

void ArrowProfiler::initialise(const ArrowSchema& schema, std::vector<Column> columns) {
    const int64_t n_cols = static_cast<int64_t>(columns.size());
    // Built aside and moved in, so a failed allocation leaves the profiler
    // uninitialised.
    std::vector<ColumnAccumulator> accumulators(columns.size());
    for (int64_t c = 0; c < n_cols; ++c) {
        const ArrowSchema& child = *schema.children[c];
        // The name is copied, because the schema's own text goes away when the batch is released.
        accumulators[c].name = text_of(child.name);
        accumulators[c].type = columns[c].kind;
        accumulators[c].datetime_unit = columns[c].datetime_unit;
        accumulators[c].datetime_zone = columns[c].datetime_zone;
    }
    SketchBank sketches(columns.size());
    // The number of pairs grows with the square of the column count, so past the limit no pair
    // records are made, pair_slot keeps its -1 entries and there is no pair window.
    const bool skip = n_cols > kArrowMaxPairColumns;
    std::vector<PairMoments> pairs;
    std::vector<int32_t> pair_slot(columns.size(), -1);
    std::optional<PairWindow> pair_window;
    if (!skip) {
        pairs = make_pair_array(n_cols);
        std::vector<int32_t> position;
        for (int64_t c = 0; c < n_cols; ++c) {
            // position lists the pair columns and pair_slot is its inverse: if columns 1 and 3 of
            // four qualify, position is {1, 3} and pair_slot is {-1, 0, -1, 1}.
            if (columns[c].dictionary || !arrow::feeds_pairs(columns[c].layout)) continue;
            pair_slot[c] = static_cast<int32_t>(position.size());
            position.push_back(static_cast<int32_t>(c));
        }
        if (position.size() >= 2) {
            pair_window.emplace(std::move(position), columns.size());
        } else {
            // A lone column has no partner, so its slot is withdrawn and record_column writes no
            // pair values for it.
            pair_slot.assign(columns.size(), -1);
        }
    }

    accumulators_ = std::move(accumulators);
    sketches_ = std::move(sketches);
    pairs_ = std::move(pairs);
    pair_slot_ = std::move(pair_slot);
    pair_window_ = std::move(pair_window);
    columns_ = std::move(columns);
    skip_correlation_ = skip;
    initialised_ = true;
    // Noted once per column, as initialise runs only for the first accepted batch. A dictionary's
    // decimal format is that of its values, while the child's own format names the indices.
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].layout != arrow::Layout::Decimal) continue;
        notes_.push_back("Column '" + accumulators_[c].name + "' has decimal format '" +
                         text_of(columns_[c].dictionary ? schema.children[c]->dictionary->format
                                                        : schema.children[c]->format) +
                         "': its values are profiled as binary64 floats, which may round them");
    }
}

namespace {

// The view of rows [first, ...) of a batch.
arrow::ColumnView from_row(arrow::ColumnView view, int64_t first) noexcept {
    // Works on a copy, so the view in batch_ keeps its start and each window can be counted from
    // the batch's row 0.
    view.offset += first;
    return view;
}

}  // namespace

// Writes only to column c's accumulator, sketch and pair slot, which is what lets record_batch run
// the columns of one window at the same time. Calls for the same column must follow one another in
// row order.
void ArrowProfiler::record_column(size_t c, int64_t first, int64_t rows, size_t half) {
    const ChildRead& read = batch_[c];
    ColumnAccumulator& acc = accumulators_[c];
    // A pair column leaves its window's numbers for the pairs as it goes;
    // without numbers in this batch, its rows are absent.
    const int32_t slot = pair_slot_[c];
    // Pair values lie column after column, window_rows_ apart: with windows of 4096 rows, slot 2
    // starts at value 8192 of its half.
    double* pairs = slot < 0 ? nullptr : pair_values(half) + static_cast<size_t>(slot) * window_rows_;
    if (pairs != nullptr && !read.feeds_pairs) {
        // Overwrites what an earlier window left in this slot; otherwise those old numbers would
        // be paired with the current rows of other columns.
        std::fill(pairs, pairs + rows, std::numeric_limits<double>::quiet_NaN());
        pairs = nullptr;
    }
    if (read.mode != ReadMode::Values) {
        for (int64_t r = 0; r < rows; ++r) acc.add_null();
        return;
    }
    DistinctSketch sketch = sketches_.sketch(c);
    const Column& col = columns_[c];
    if (col.dictionary) {
        // Only the indices move on with the window. The dictionary keeps its own offset, since any
        // row may point to any entry.
        arrow::decode_dictionary(from_row(read.view, first), col.index_layout, read.values,
                                 col.layout, rows, acc, sketch);
        return;
    }
    arrow::decode_column(from_row(read.view, first), col.layout, rows, acc, sketch, pairs);
}

namespace {

// Rows of a batch recorded before the pairs read them back: every column's
// rows of a window, then the pair window's. Small enough that a window's
// pair values stay in cache, and a whole number of pair windows.
int64_t window_rows(size_t pair_columns) noexcept {
    constexpr int64_t kScratchValues = int64_t{1} << 17;  // 1 MB of doubles
    constexpr int64_t kMostRows = int64_t{1} << 15;
    constexpr auto kPairRows = static_cast<int64_t>(PairWindow::kRows);
    // Counting at least one column avoids a division by zero when none feeds pairs.
    const int64_t k = std::max<int64_t>(static_cast<int64_t>(pair_columns), 1);
    // Up to four columns are bounded by the 32768 rows, more by the scratch size: 10 columns give
    // 131072 / 10 = 13107 rows, which the next line rounds down to whole pair windows. If less
    // than one pair window is left, one is used all the same and the scratch grows past its 1 MB.
    const int64_t rows = std::min(kMostRows, kScratchValues / k);
    return std::max(kPairRows, rows / kPairRows * kPairRows);
}

}  // namespace

// Appends one window's rows to pair_window_, which stays partly filled between calls and batches.
// Rows that do not fill it wait there for later rows or for a flush.
void ArrowProfiler::feed_pair_window(int64_t rows, size_t half) {
    if (!pair_window_) return;
    PairWindow& window = *pair_window_;
    const double* values = pair_values(half);
    const size_t k = window.columns();
    const auto n = static_cast<size_t>(rows);
    for (size_t r0 = 0; r0 < n;) {
        // With room for 300 rows and 1000 to add, the first pass copies 300 and the other 700
        // follow in further passes.
        const size_t take = std::min(window.room(), n - r0);
        for (size_t i = 0; i < k; ++i) {
            std::memcpy(window.column(i), values + i * window_rows_ + r0, take * sizeof(double));
        }
        // Comes after the copies of all k columns, since it counts the rows as present in each of
        // them.
        window.take(take, pairs_.data());
        r0 += take;
    }
}

void ArrowProfiler::record_batch(const ArrowSchema& schema, int64_t rows, ThreadPool* pool) {
    const int64_t n_cols = static_cast<int64_t>(columns_.size());
    // Done on the calling thread before tasks are handed out, as warned_ and notes_ are written
    // without a lock.
    for (int64_t c = 0; c < n_cols; ++c) {
        if (batch_[c].mode == ReadMode::Unsupported) {
            warn_unsupported(columns_[c], schema.children[c]->name);
        }
    }
    const size_t k = pair_slots();
    // Set before any column is recorded: record_column and feed_pair_window both step through
    // pair_values_ by this stride, and a change between them would mix up the columns.
    window_rows_ = static_cast<size_t>(window_rows(k));
    const auto window = static_cast<int64_t>(window_rows_);

    // Below this many cells a batch costs less than handing it out.
    constexpr int64_t kSpreadFromCells = 1 << 16;
    // 8 columns of 8192 rows make 65536 cells and are spread; 8 columns of 8191 rows make 65528
    // and stay on this thread. An empty batch stays here as well, and its loop does not run.
    if (pool == nullptr || n_cols < 2 || rows * n_cols < kSpreadFromCells) {
        // Each window: every column's rows (and pair values), then every
        // pair's rows.
        pair_values_.resize(k * window_rows_);
        for (int64_t first = 0; first < rows; first += window) {
            const int64_t count = std::min(window, rows - first);
            for (int64_t c = 0; c < n_cols; ++c) record_column(static_cast<size_t>(c), first, count, 0);
            // One half is enough here, as the pairs are read before the next window overwrites
            // them.
            feed_pair_window(count, 0);
        }
        return;
    }
    // Spread: the columns of window w run beside the pairs of window w - 1,
    // which read the other half of the pair values; one wait per window.
    // Each accumulator, sketch and pair record is still written by one task
    // at a time, in row order, so the bits are those of the loop above.
    pair_values_.resize(2 * k * window_rows_);
    const int64_t windows = (rows + window - 1) / window;
    int64_t previous_count = 0;
    // Runs one pass more than there are windows, because the pairs trail the columns by one. 70000
    // rows in windows of 32768 make 3 windows of 32768, 32768 and 4464 rows; the pass with w = 3
    // records only the pairs of the last one.
    for (int64_t w = 0; w <= windows; ++w) {
        PendingTasks tasks;
        tasks.reserve(static_cast<size_t>(n_cols) + 1);
        const int64_t first = w * window;
        const int64_t count = w < windows ? std::min(window, rows - first) : 0;
        // Even windows write half 0 and odd ones half 1, so half ^ 1 is the half that the previous
        // window filled.
        const size_t half = static_cast<size_t>(w & 1);
        if (w > 0 && k != 0) {
            tasks.add(pool->submit([this, previous_count, half] {
                feed_pair_window(previous_count, half ^ 1);
            }));
        }
        if (w < windows) {
            for (int64_t c = 0; c < n_cols; ++c) {
                tasks.add(pool->submit([this, c, first, count, half] {
                    record_column(static_cast<size_t>(c), first, count, half);
                }));
            }
        }
        // No task may outlive its pass: the next one overwrites the half that the pair task has
        // been reading, and appends to the same accumulators.
        tasks.wait_all_and_rethrow();
        previous_count = count;
    }
}

void ArrowProfiler::warn_unsupported(const Column& column, const char* child_name) {
    // Reported once per format, not per column, so a second column with the same format gets
    // neither a line nor a note.
    if (std::find(warned_.begin(), warned_.end(), column.format) != warned_.end()) return;
    warned_.push_back(column.format);
    const std::string line = "[vorna warning] Column '" +
                             (child_name != nullptr ? std::string(child_name) : "unknown") +
                             "' has unsupported Arrow format '" + column.format +
                             "' - falling back to all-null processing.\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // The prefix takes 16 characters and the line break one, so size - 17 is the length of what
    // lies between.
    notes_.push_back(line.substr(16, line.size() - 17));  // without prefix and line break
}

DatasetProfile ArrowProfiler::finalize() {
    // Later calls get the stored copy, since the first one gives up the statistics that the
    // profile is built from.
    if (finalized_) return stored_;

    DatasetProfile out;
    out.file_path = file_name_;
    out.file_name = file_name_;
    out.num_rows = total_rows_;
    out.num_cols = static_cast<int64_t>(accumulators_.size());
    for (size_t c = 0; c < accumulators_.size(); ++c) {
        ColumnAccumulator& acc = accumulators_[c];
        // Completes the column's running moments before the profile is built from them.
        acc.finalize_moments();
        const DistinctSketch sketch = sketches_.sketch(c);
        ColumnProfile column = build_column_profile(acc, sketch, ProfileSource::Arrow);
        // Tests listed rather than warns, so a column that has a type but could not be decoded
        // shows up in the warnings and not here.
        if (columns_[c].listed) column.unsupported_types.push_back(columns_[c].format);
        append_column(out, std::move(column));
    }
    finish_totals(out);
    // Rows waiting in a partly filled window must reach pairs_ first, or the correlations would
    // miss the last rows. They also read the finished column profiles, so both steps come after
    // the loop.
    if (pair_window_) pair_window_->flush(pairs_.data());
    if (!pairs_.empty()) out.correlations = compute_correlations(out.columns, pairs_);
    // A table too wide for pair records has no correlations to report; say
    // so rather than let an empty list read as "nothing correlates".
    out.correlation_skipped = skip_correlation_;
    out.warnings = notes_;

    // Stored before the flag is set: if the copy throws, finalized_ stays false and no later call
    // returns an empty profile as the result.
    stored_ = out;
    finalized_ = true;
    // The statistics are never read again; only the stored profile is.
    accumulators_ = {};
    sketches_ = {};
    pairs_ = {};
    batch_ = {};
    pair_slot_ = {};
    pair_window_.reset();
    pair_values_ = {};
    return out;
}

PartialState ArrowProfiler::partial() const {
    // After finalize the accumulators, sketches and pairs have been cleared, so a partial state
    // would look like a table without columns; the call throws instead.
    if (finalized_) {
        throw std::logic_error("[vorna] Arrow source '" + file_name_ +
                               "': no partial profile after finalize");
    }
    PartialState out;
    out.source = ProfileSource::Arrow;
    // Copied rather than moved, so further batches can be consumed without changing the state
    // returned here.
    out.columns = accumulators_;
    out.unsupported.resize(columns_.size());
    out.sketches = SketchBank(accumulators_.size());
    for (size_t c = 0; c < accumulators_.size(); ++c) {
        if (columns_[c].listed) out.unsupported[c].push_back(columns_[c].format);
        out.sketches.slot(c).merge(sketches_.slot(c));  // a copy: the slot starts empty
    }
    out.pairs_skipped = skip_correlation_;
    if (!skip_correlation_) {
        out.pair_columns = PairColumns::all(accumulators_.size());
        out.pairs = pairs_;
        // The rows still in the window, through a copy of it: the profiler
        // goes on filling its own.
        if (pair_window_ && pair_window_->rows() != 0) {
            PairWindow rest = *pair_window_;
            // Flushed into the copied pairs, not into pairs_: the profiler's own window still
            // holds these rows and would count them a second time when it fills.
            rest.flush(out.pairs.data());
        }
    }
    out.rows = total_rows_;
    out.sources.push_back(file_name_);
    out.warnings = notes_;
    return out;
}

}  // namespace vorna
