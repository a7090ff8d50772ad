#include "arrow/arrow_profiler.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arrow/arrow_c_abi.h"
#include "core/column_finalize.h"
#include "core/distinct_sketch.h"

namespace vorna {

namespace {

// Releases the array and then the schema when consume_batch ends, whichever
// way it ends, once the profiler has taken them over.
class BatchOwner {
public:
    BatchOwner(ArrowSchema* schema, ArrowArray* array) noexcept : schema_(schema), array_(array) {}
    BatchOwner(const BatchOwner&) = delete;
    BatchOwner& operator=(const BatchOwner&) = delete;
    ~BatchOwner() {
        if (array_->release != nullptr) array_->release(array_);
        if (schema_->release != nullptr) schema_->release(schema_);
    }

private:
    ArrowSchema* schema_;
    ArrowArray* array_;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string text_of(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::string column_label(int64_t c, const char* name) {
    return "column " + std::to_string(c) + " ('" + text_of(name) + "')";
}

// Position of the first row of [p0, p0 + rows) that the validity bitmap does
// not mark null, or -1.
int64_t first_present_row(const uint8_t* validity, int64_t p0, int64_t rows) noexcept {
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
    if (child.dictionary == nullptr) return text_of(child.format);
    return "dictionary<values=" + text_of(child.dictionary->format) +
           ", indices=" + text_of(child.format) + ">";
}

// The texts of a text column's present rows must lie where memory can be:
// their offsets come from the batch like any other value.
template <typename Offset>
void check_text_offsets(int64_t c, const char* name, const arrow::ColumnView& view, int64_t rows) {
    int64_t reach = 0;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = view.offset + r;
        if (arrow::is_null_at(view.validity, p)) continue;
        Offset begin, end;
        std::memcpy(&begin, static_cast<const char*>(view.values) + p * sizeof(Offset), sizeof(Offset));
        std::memcpy(&end, static_cast<const char*>(view.values) + (p + 1) * sizeof(Offset),
                    sizeof(Offset));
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

ArrowProfiler::ArrowProfiler(std::string file_name, int64_t total_rows)
    : file_name_(std::move(file_name)), total_rows_(total_rows) {}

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

    // Everything is checked before anything is recorded, so a refused batch
    // leaves the profiler exactly as it was.
    if (!initialised_) {
        if (schema->n_children != array->n_children) {
            fail("[vorna] Arrow schema/array column count mismatch: schema=" +
                 std::to_string(schema->n_children) +
                 " array=" + std::to_string(array->n_children));
        }
    } else {
        const auto n = static_cast<int64_t>(columns_.size());
        if (schema->n_children != n || array->n_children != n) {
            fail("[vorna] Arrow batch column count mismatch: schema=" +
                 std::to_string(schema->n_children) + " array=" +
                 std::to_string(array->n_children) + " expected=" + std::to_string(n));
        }
    }
    const int64_t n_cols = schema->n_children;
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
    check_children(*schema, *array, initialised_ ? columns_ : planned);
    if (!initialised_) initialise(*schema, std::move(planned));
    record_batch(*schema, array->length);
}

std::vector<ArrowProfiler::Column> ArrowProfiler::plan_columns(const ArrowSchema& schema) {
    std::vector<Column> columns(static_cast<size_t>(schema.n_children));
    for (size_t c = 0; c < columns.size(); ++c) {
        const ArrowSchema& child = *schema.children[c];
        Column& col = columns[c];
        col.format = shown_format(child);
        if (child.dictionary == nullptr) {
            const arrow::ColumnFormat f = arrow::classify_format(col.format);
            col.kind = f.kind;
            col.layout = f.layout;
        }
        col.warns = col.layout == arrow::Layout::None;
        col.listed = col.kind == CellKind::Unknown;  // "z"/"Z" warn but are typed str
    }
    return columns;
}

void ArrowProfiler::check_schema_matches(const ArrowSchema& schema) const {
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
        read = ChildRead{};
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
        if (child->offset > INT64_MAX - child->length) {
            fail("[vorna] Arrow " + column_label(c, name) +
                 " cannot be addressed: expected offset + length to fit in 64 bits, found "
                 "offset " +
                 std::to_string(child->offset) + " and length " + std::to_string(child->length));
        }
        arrow::ColumnView& view = read.view;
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
        if (view.validity != nullptr && !arrow::addressable(view.validity, end / 8 + 1)) {
            unaddressable("validity bitmap");
        }
        if (view.values != nullptr &&
            !arrow::addressable(view.values, arrow::value_bytes(col.layout, end))) {
            unaddressable(col.layout == arrow::Layout::Utf8 || col.layout == arrow::Layout::LargeUtf8
                              ? "offsets"
                              : "values");
        }
        if (view.values != nullptr && view.text != nullptr) {
            if (col.layout == arrow::Layout::Utf8) check_text_offsets<int32_t>(c, name, view, rows);
            if (col.layout == arrow::Layout::LargeUtf8) check_text_offsets<int64_t>(c, name, view, rows);
        }
        if (view.values == nullptr) {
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
        read.mode = ReadMode::Values;
        read.feeds_pairs = arrow::feeds_pairs(col.layout);
    }
}

void ArrowProfiler::initialise(const ArrowSchema& schema, std::vector<Column> columns) {
    const int64_t n_cols = static_cast<int64_t>(columns.size());
    // Built aside and moved in, so a failed allocation leaves the profiler
    // uninitialised.
    std::vector<ColumnAccumulator> accumulators(columns.size());
    for (int64_t c = 0; c < n_cols; ++c) {
        const ArrowSchema& child = *schema.children[c];
        accumulators[c].name = text_of(child.name);
        accumulators[c].type = static_cast<int32_t>(columns[c].kind);
    }
    std::vector<uint8_t> registers(columns.size() * kSketchRegisters, 0);
    const bool skip = n_cols > kArrowMaxPairColumns;
    std::vector<PairMoments> pairs;
    std::vector<int64_t> pair_columns;
    if (!skip) {
        pairs = make_pair_array(n_cols);
        pair_columns.reserve(columns.size());
    }

    accumulators_ = std::move(accumulators);
    registers_ = std::move(registers);
    pairs_ = std::move(pairs);
    pair_columns_ = std::move(pair_columns);
    columns_ = std::move(columns);
    skip_correlation_ = skip;
    initialised_ = true;
}

void ArrowProfiler::record_batch(const ArrowSchema& schema, int64_t rows) {
    const int64_t n_cols = static_cast<int64_t>(columns_.size());
    for (int64_t c = 0; c < n_cols; ++c) {
        const ChildRead& read = batch_[c];
        ColumnAccumulator& acc = accumulators_[c];
        if (read.mode == ReadMode::Values) {
            DistinctSketch sketch(registers_.data() + c * kSketchRegisters);
            arrow::decode_column(read.view, columns_[c].layout, rows, acc, sketch);
            continue;
        }
        if (read.mode == ReadMode::Unsupported) {
            warn_unsupported(columns_[c], schema.children[c]->name);
        }
        for (int64_t r = 0; r < rows; ++r) acc.add_null();
    }
    if (skip_correlation_) return;

    pair_columns_.clear();  // capacity reserved at initialisation
    for (int64_t c = 0; c < n_cols; ++c) {
        if (batch_[c].feeds_pairs) pair_columns_.push_back(c);
    }
    for (size_t i = 0; i < pair_columns_.size(); ++i) {
        const int64_t a = pair_columns_[i];
        for (size_t j = i + 1; j < pair_columns_.size(); ++j) {
            const int64_t b = pair_columns_[j];
            arrow::feed_pair(batch_[a].view, columns_[a].layout, batch_[b].view,
                             columns_[b].layout, rows, pairs_[pair_index(a, b, n_cols)]);
        }
    }
}

void ArrowProfiler::warn_unsupported(const Column& column, const char* child_name) {
    if (std::find(warned_.begin(), warned_.end(), column.format) != warned_.end()) return;
    warned_.push_back(column.format);
    const std::string line = "[vorna warning] Column '" +
                             (child_name != nullptr ? std::string(child_name) : "unknown") +
                             "' has unsupported Arrow format '" + column.format +
                             "' - falling back to all-null processing.\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

DatasetProfile ArrowProfiler::finalize() {
    if (finalized_) return stored_;

    DatasetProfile out;
    out.file_path = file_name_;
    out.file_name = file_name_;
    out.num_rows = total_rows_;
    out.num_cols = static_cast<int64_t>(accumulators_.size());
    for (size_t c = 0; c < accumulators_.size(); ++c) {
        ColumnAccumulator& acc = accumulators_[c];
        acc.finalize_moments();
        const DistinctSketch sketch(registers_.data() + c * kSketchRegisters);
        ColumnProfile column = build_column_profile(acc, sketch, ProfileSource::Arrow);
        if (columns_[c].listed) column.unsupported_types.push_back(columns_[c].format);
        append_column(out, std::move(column));
    }
    finish_totals(out);
    if (!pairs_.empty()) out.correlations = compute_correlations(out.columns, pairs_);
    // A table too wide for pair records has no correlations to report; say
    // so rather than let an empty list read as "nothing correlates".
    out.correlation_skipped = skip_correlation_;

    stored_ = out;
    finalized_ = true;
    // The statistics are never read again; only the stored profile is.
    accumulators_ = {};
    registers_ = {};
    pairs_ = {};
    batch_ = {};
    pair_columns_ = {};
    return out;
}

}  // namespace vorna
