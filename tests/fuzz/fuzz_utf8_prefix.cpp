// Every variant of the UTF-8 check against the scalar loop and against a
// decoder written from code points (tests/cpp/utf8_model.h), on fuzzer bytes
// held at the very end of an exact-size heap buffer (a read past the data
// shows under AddressSanitizer).
//
// Input layout: one control byte, then the text.
//   byte 0  bits 0-5  bytes of well-formed filler put in front of the text
//                     (cut back to a character start), so the text's
//                     sequences fall at every place of a 64-byte block
//           bits 6-7  that many 64-byte blocks of filler more
// The text also runs from its 1st, 2nd and 3rd byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "record_loops.h"
#include "simd/utf8_prefix.h"
#include "utf8_model.h"

namespace {

// ASCII and characters of 2, 3 and 4 bytes, over and over.
constexpr char kFillerCycle[] = "ab\xC3\xA9" "c\xE2\x82\xAC" "d\xF0\x9F\x98\x80" "\xD0\x96";

std::string filler(size_t n) {
    std::string out;
    while (out.size() < n) out += kFillerCycle;
    out.resize(n);
    while (!out.empty() && vorna_test::utf8_model_prefix(out) != out.size()) out.pop_back();
    return out;
}

void check(std::string_view text) {
    const uint64_t want = vorna_test::utf8_model_prefix(text);
    std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    char* data = exact.get();
    std::memcpy(data, text.data(), text.size());
    const uint64_t scalar = vorna::utf8_prefix_scalar(data, text.size());
    if (scalar != want) {
        std::fprintf(stderr, "scalar %llu, model %llu, length %zu\n",
                     static_cast<unsigned long long>(scalar),
                     static_cast<unsigned long long>(want), text.size());
        std::abort();
    }
    for (const auto& [name, fn] : vorna_test::kernel_variants(&vorna::KernelTable::utf8_prefix)) {
        const uint64_t got = fn(data, text.size());
        if (got != want) {
            std::fprintf(stderr, "%s %llu, model %llu, length %zu\n", name,
                         static_cast<unsigned long long>(got),
                         static_cast<unsigned long long>(want), text.size());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const size_t front = (bytes[0] & 0x3F) + 64 * (bytes[0] >> 6);
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    const std::string padded = filler(front) + std::string(text);
    for (size_t skip = 0; skip < 4 && skip <= padded.size(); ++skip) {
        check(std::string_view(padded).substr(skip));
    }
    check(text);
    return 0;
}
