// The scalar text hash: the reference the vector one is tested against.
#include "simd/sketch_text_batch.h"

namespace vorna {

void hash_texts_scalar(const char* const* texts, const uint64_t* lengths, size_t count,
                       uint64_t* hashes) noexcept {
    for (size_t k = 0; k < count; ++k) hashes[k] = sketch_hash_text(texts[k], lengths[k]);
}

}  // namespace vorna
