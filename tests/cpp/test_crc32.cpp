// Every CRC-32 form against the byte-at-a-time reference, on exact-size
// heap buffers (an over-read shows under ASan) of every length around the
// vector form's 16- and 64-byte steps and at odd start addresses.
#include "simd/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "simd/kernel_table.h"

namespace vorna {
namespace {

std::vector<Crc32Fn> forms() {
    std::vector<Crc32Fn> out{&crc32_scalar};
    if (cpu_features().pclmul) out.push_back(&crc32_pclmul);
    return out;
}

TEST(Crc32, KnownValues) {
    const auto* check = reinterpret_cast<const uint8_t*>("123456789");
    for (Crc32Fn f : forms()) {
        EXPECT_EQ(f(check, 9), 0xCBF43926u);  // the standard check value
        EXPECT_EQ(f(nullptr, 0), 0u);
    }
    EXPECT_EQ(crc32_bytewise(check, 9), 0xCBF43926u);
}

TEST(Crc32, EveryFormMatchesTheReference) {
    std::mt19937_64 rng(7);
    for (size_t n = 0; n < 600; n += (n < 200 ? 1 : 7)) {
        for (size_t shift : {0, 1, 3}) {
            auto buf = std::make_unique<uint8_t[]>(n + shift);
            for (size_t i = 0; i < n + shift; ++i) buf[i] = static_cast<uint8_t>(rng());
            const uint8_t* p = buf.get() + shift;
            const uint32_t want = crc32_bytewise(p, n);
            for (Crc32Fn f : forms()) ASSERT_EQ(f(p, n), want) << "length " << n << " shift " << shift;
        }
    }
    // One long input, with a run of zeros and of 0xFF.
    std::vector<uint8_t> big(1 << 20);
    for (auto& b : big) b = static_cast<uint8_t>(rng());
    std::memset(big.data() + 1000, 0, 5000);
    std::memset(big.data() + 9000, 0xff, 5000);
    const uint32_t want = crc32_bytewise(big.data(), big.size());
    for (Crc32Fn f : forms()) EXPECT_EQ(f(big.data(), big.size()), want);
}

}  // namespace
}  // namespace vorna
