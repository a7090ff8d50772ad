// The once-per-process choice of kernel variant and its table.
#include "simd/kernel_table.h"

#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simd/crc32.h"
#include "simd/line_cuts.h"
#include "simd/pair_feed.h"
#include "simd/pair_gram.h"
#include "simd/record_split_variants.h"
#include "simd/row_scan.h"
#include "simd/sketch_text_batch.h"
#include "simd/special_byte.h"
#include "simd/utf8_prefix.h"

namespace vorna {

// Turns the processor's features and two environment values into a filled table of routine
// pointers. cpu_features feeds choose_kernel_variant, and the same features then go with its
// answer into make_kernel_table; kernel_table runs that chain and keeps the result. The two
// functions at the end reuse the steps but query the processor again and ignore the environment.
// Wider variants must come later in both the enum and kKernelVariants, since the choice depends on
// that order.
const char* kernel_variant_name(KernelVariant v) noexcept {
    switch (v) {
        case KernelVariant::Avx512: return "avx512";
        case KernelVariant::Avx2: return "avx2";
        case KernelVariant::Scalar: break;
    }
    return "scalar";
}

CpuFeatures cpu_features() noexcept {
    // Needed if this runs before the runtime's own constructors, as from an early static
    // initialiser; repeating it is harmless.
    __builtin_cpu_init();
    CpuFeatures cpu;
    cpu.avx2 = __builtin_cpu_supports("avx2");
    cpu.avx512f = __builtin_cpu_supports("avx512f");
    cpu.avx512bw = __builtin_cpu_supports("avx512bw");
    cpu.avx512dq = __builtin_cpu_supports("avx512dq");
    // SSE4.1 is required too because finish_lane extracts the register with _mm_extract_epi32.
    cpu.pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    // CPUID leaf 7, ECX bit 10; the ymm state the OS must save is already
    // part of the avx2 answer.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Returns 0 when the processor has no leaf 7, so ecx counts only if this succeeded.
    const bool leaf7 = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0;
    // pclmul is part of the condition because crc32_vpclmul hands inputs under 256 bytes to
    // crc32_pclmul and ends longer ones in finish_lane.
    cpu.vpclmul = cpu.avx2 && cpu.pclmul && leaf7 && ((ecx >> 10) & 1) != 0;
    return cpu;
}

bool runs_variant(const CpuFeatures& cpu, KernelVariant v) noexcept {
    switch (v) {
        // DQ is not demanded: a processor without it still gets this variant, with the AVX2 text
        // hash in its table.
        case KernelVariant::Avx512: return cpu.avx2 && cpu.avx512f && cpu.avx512bw;
        case KernelVariant::Avx2: return cpu.avx2;
        case KernelVariant::Scalar: break;
    }
    return true;
}

namespace {

// The AVX2 and AVX-512 rows share it: there is no 512-bit form.
Crc32Fn crc32_for_vector_rows(const CpuFeatures& cpu) noexcept {
    // Widest first: vpclmul implies pclmul, so the opposite order would never reach the 256-bit
    // form.
    if (cpu.vpclmul) return &crc32_vpclmul;
    return cpu.pclmul ? &crc32_pclmul : &crc32_scalar;
}

}  // namespace

// Does not check v against cpu; a variant the processor lacks would fail only when a slot is
// called, as an illegal instruction.
KernelTable make_kernel_table(KernelVariant v, const CpuFeatures& cpu) noexcept {
    KernelTable t;
    t.variant = v;
    switch (v) {
        case KernelVariant::Avx512:
            t.find_special_byte = &find_special_byte_avx512;
            t.find_line_cuts = &find_line_cuts_avx512;
            t.split_record = &split_record_avx512;
            t.row_scan = &scan_rows_avx512;
            t.feed_pair_streams = &feed_pair_streams_avx512;
            t.feed_pair_gram = &feed_pair_gram_avx512;
            t.hash_texts = cpu.avx512dq ? &hash_texts_avx512 : &hash_texts_avx2;
            t.utf8_prefix = &utf8_prefix_avx512;
            t.crc32 = crc32_for_vector_rows(cpu);
            break;
        case KernelVariant::Avx2:
            t.find_special_byte = &find_special_byte_avx2;
            t.find_line_cuts = &find_line_cuts_avx2;
            t.split_record = &split_record_avx2;
            t.row_scan = &scan_rows_avx2;
            t.feed_pair_streams = &feed_pair_streams_avx2;
            t.feed_pair_gram = &feed_pair_gram_avx2;
            t.hash_texts = &hash_texts_avx2;
            t.utf8_prefix = &utf8_prefix_avx2;
            t.crc32 = crc32_for_vector_rows(cpu);
            break;
        case KernelVariant::Scalar:
            t.find_special_byte = &find_special_byte_scalar;
            t.find_line_cuts = &find_line_cuts_scalar;
            t.split_record = &split_record_scalar;
            // The one slot a row leaves null, so callers must test it before calling.
            t.row_scan = nullptr;
            t.feed_pair_streams = &feed_pair_streams_scalar;
            t.feed_pair_gram = &feed_pair_gram_scalar;
            t.hash_texts = &hash_texts_scalar;
            t.utf8_prefix = &utf8_prefix_scalar;
            t.crc32 = &crc32_scalar;
            break;
    }
    return t;
}

KernelVariant choose_kernel_variant(const char* force_variant, const char* force_scalar,
                                    const CpuFeatures& cpu,
                                    char (&notice)[kKernelNoticeSize]) noexcept {
    // Cleared before the first return, so callers can test notice[0] on every path.
    notice[0] = '\0';
    // Looks at the first character alone: "1" and "10" force scalar, "0" and "true" do not.
    if (force_scalar != nullptr && force_scalar[0] == '1') return KernelVariant::Scalar;
    KernelVariant best = KernelVariant::Scalar;
    for (KernelVariant v : kKernelVariants) {
        // Later entries are wider, so the last match wins; scalar runs everywhere, so best is
        // valid.
        if (runs_variant(cpu, v)) best = v;
    }
    if (force_variant == nullptr || force_variant[0] == '\0') return best;
    for (KernelVariant v : kKernelVariants) {
        if (std::strcmp(force_variant, kernel_variant_name(v)) != 0) continue;
        // Compares enum order: avx2 on an AVX-512 processor is 1 <= 2 and is honoured silently,
        // while avx512 on an AVX2 one is 2 <= 1 and falls through to the notice.
        if (v <= best) return v;
        std::snprintf(notice, kKernelNoticeSize,
                      "[vorna info] VORNA_FORCE_VARIANT=%s: this processor lacks it; using %s\n",
                      kernel_variant_name(v), kernel_variant_name(best));
        return best;
    }
    // The 40-byte cap keeps the line at 121 characters at most, within the buffer, so its newline
    // survives a long value.
    std::snprintf(notice, kKernelNoticeSize,
                  "[vorna info] VORNA_FORCE_VARIANT=%.40s: not one of scalar, avx2, avx512; "
                  "using %s\n",
                  force_variant, kernel_variant_name(best));
    return best;
}

namespace {

KernelTable choose_process_table() noexcept {
    const CpuFeatures cpu = cpu_features();
    char notice[kKernelNoticeSize];
    const KernelVariant v = choose_kernel_variant(std::getenv("VORNA_FORCE_VARIANT"),
                                                  std::getenv("VORNA_FORCE_SCALAR"), cpu, notice);
    // fputs, not a printf form, because the text may hold a percent sign from the environment.
    if (notice[0] != '\0') std::fputs(notice, stderr);
    return make_kernel_table(v, cpu);
}

}  // namespace

const KernelTable& kernel_table() noexcept {
    // A function-local static is initialised exactly once, thread-safely:
    // the choice, and its notice, happen once per process.
    static const KernelTable table = choose_process_table();
    return table;
}

std::vector<KernelVariant> runnable_kernel_variants() {
    const CpuFeatures cpu = cpu_features();
    std::vector<KernelVariant> out;
    for (KernelVariant v : kKernelVariants) {
        if (runs_variant(cpu, v)) out.push_back(v);
    }
    return out;
}

// Pass a variant from runnable_kernel_variants, which has already tested it.
KernelTable kernel_table_for(KernelVariant v) noexcept {
    return make_kernel_table(v, cpu_features());
}

}  // namespace vorna
