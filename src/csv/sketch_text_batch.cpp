/*
 * Hashes texts one at a time with sketch_hash_text, and picks once per process between that loop
 * and an AVX-512 version.
 */
#include "csv/sketch_text_batch.h"

#include "csv/special_byte.h"

namespace vorna {

void hash_texts_scalar(const char* const* texts, const uint64_t* lengths, size_t count,
                       uint64_t* hashes) noexcept {
    for (size_t k = 0; k < count; ++k) hashes[k] = sketch_hash_text(texts[k], lengths[k]);
}

// The scalar loop also fills the AVX2 place, so a processor without AVX-512 hashes one text at a
// time.
HashTextsFn selected_hash_texts() noexcept {
    // The vector variant also needs AVX-512DQ for its 64-bit multiply.
    static const HashTextsFn fn =
        __builtin_cpu_supports("avx512dq")
            ? pick_scan_variant<HashTextsFn>(&hash_texts_avx512, &hash_texts_scalar,
                                             &hash_texts_scalar)
            : &hash_texts_scalar;
    return fn;
}

}  // namespace vorna
