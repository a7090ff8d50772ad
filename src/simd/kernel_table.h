#pragma once
// The one choice of vector kernels in a process. Every vectorised routine
// has a slot in KernelTable; the process's table is filled once, at its
// first use, for one variant:
//   - VORNA_FORCE_SCALAR starting with '1': scalar, whatever else is set;
//   - else VORNA_FORCE_VARIANT=scalar|avx2|avx512: that variant, or the
//     widest one below it that the processor runs (one "[vorna info]" line
//     says so); any other value gets one info line and is ignored;
//   - else the widest variant the processor runs.
// Only speed depends on the variant: every variant of a routine gives the
// same result, which the tests check routine by routine and profile by
// profile. The processor's features are read here and nowhere else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct PairGramJob;
struct PairStream;
struct RowScanJob;
class BlockRecorder;
enum class RowScanEnd;

// The slots' types; each routine's contract is in the header named.
// special_byte.h
using FindSpecialByteFn = uint64_t (*)(const char* data, uint64_t len, uint64_t pos, char delim,
                                       char quote);
// line_cuts.h
using FindLineCutsFn = int32_t (*)(const char* data, uint64_t len, uint64_t step,
                                   int32_t threads, char quote, char escape, uint64_t* cuts);
// record_split_variants.h
using SplitRecordFn = void (*)(const char* data, size_t len, char delimiter, char quote,
                               char escape, std::vector<std::string_view>& fields,
                               std::string& buffer);
// row_scan.h
using RowScanFn = RowScanEnd (*)(const RowScanJob& job, BlockRecorder& recorder, int64_t& rows);
// pair_feed.h
using FeedPairStreamsFn = void (*)(const PairStream* streams, size_t count, size_t rows);
// pair_gram.h
using FeedPairGramFn = void (*)(const PairGramJob& job);
// sketch_text_batch.h
using HashTextsFn = void (*)(const char* const* texts, const uint64_t* lengths, size_t count,
                             uint64_t* hashes);
// utf8_prefix.h
using Utf8PrefixFn = uint64_t (*)(const char* data, uint64_t len);
// crc32.h
using Crc32Fn = uint32_t (*)(const uint8_t* data, size_t size);

// Ascending: a processor that runs a variant runs every one before it.
enum class KernelVariant : uint8_t { Scalar, Avx2, Avx512 };
inline constexpr KernelVariant kKernelVariants[] = {KernelVariant::Scalar, KernelVariant::Avx2,
                                                    KernelVariant::Avx512};
// "scalar", "avx2", "avx512": the values VORNA_FORCE_VARIANT takes.
const char* kernel_variant_name(KernelVariant v) noexcept;

struct CpuFeatures {
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512dq = false;
    bool pclmul = false;   // with SSE4.1
    bool vpclmul = false;  // VPCLMULQDQ, with AVX2 and pclmul
};
// This processor's, as the compiler runtime's CPUID query reports them.
CpuFeatures cpu_features() noexcept;
// AVX2 needs avx2; AVX-512 needs F and BW, and AVX2 for its short inputs.
bool runs_variant(const CpuFeatures& cpu, KernelVariant v) noexcept;

struct KernelTable {
    KernelVariant variant = KernelVariant::Scalar;
    FindSpecialByteFn find_special_byte = nullptr;
    FindLineCutsFn find_line_cuts = nullptr;
    SplitRecordFn split_record = nullptr;
    RowScanFn row_scan = nullptr;  // null: the general record loop does the work
    FeedPairStreamsFn feed_pair_streams = nullptr;
    HashTextsFn hash_texts = nullptr;
    Utf8PrefixFn utf8_prefix = nullptr;
    Crc32Fn crc32 = nullptr;
    FeedPairGramFn feed_pair_gram = nullptr;
};

// The routines of variant v for a processor with `cpu`, which must run v.
// A routine without a form for v, or whose form needs more than v's
// features (the AVX-512 text hash wants DQ, the CRC PCLMULQDQ, its
// 256-bit form VPCLMULQDQ), takes the widest one below.
KernelTable make_kernel_table(KernelVariant v, const CpuFeatures& cpu) noexcept;

// Up to this many bytes of notice, terminating zero included.
inline constexpr size_t kKernelNoticeSize = 160;

// The variant for the two environment values (null when unset) on `cpu`.
// `notice` gets the line to write to standard error, or "" for none.
KernelVariant choose_kernel_variant(const char* force_variant, const char* force_scalar,
                                    const CpuFeatures& cpu,
                                    char (&notice)[kKernelNoticeSize]) noexcept;

// The process's table: chosen at the first call (writing the notice, if
// any, then), the same ever after.
const KernelTable& kernel_table() noexcept;

// The variants this processor runs, scalar first; with kernel_table_for,
// what tests run every variant of a routine with.
std::vector<KernelVariant> runnable_kernel_variants();
KernelTable kernel_table_for(KernelVariant v) noexcept;

}  // namespace vorna
