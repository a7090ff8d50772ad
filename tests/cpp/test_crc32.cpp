// Every CRC-32 form against the byte-at-a-time reference, on exact-size
// heap buffers (an over-read shows under ASan) of every length around the
// vector forms' 16-, 32-, 64-, 128- and 256-byte steps and at every start
// address modulo 32. A form the processor cannot run is skipped.
#include "simd/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "simd/kernel_table.h"

namespace vorna {
namespace {

struct Form {
    const char* name;
    Crc32Fn fn;
    bool (*runs)(const CpuFeatures&);
};

const Form kForms[] = {
    {"scalar", &crc32_scalar, [](const CpuFeatures&) { return true; }},
    {"pclmul", &crc32_pclmul, [](const CpuFeatures& c) { return c.pclmul; }},
    {"vpclmul", &crc32_vpclmul, [](const CpuFeatures& c) { return c.vpclmul; }},
};

class Crc32Form : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (!GetParam().runs(cpu_features()))
            GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " form";
    }
};

TEST_P(Crc32Form, KnownValues) {
    const auto* check = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(GetParam().fn(check, 9), 0xCBF43926u);  // the standard check value
    EXPECT_EQ(GetParam().fn(nullptr, 0), 0u);
}

TEST_P(Crc32Form, EverySmallSizeAtEveryOffset) {
    const Crc32Fn f = GetParam().fn;
    std::mt19937_64 rng(7);
    std::vector<uint8_t> source(600 + 32);
    for (auto& b : source) b = static_cast<uint8_t>(rng());
    for (size_t n = 0; n <= 600; ++n) {
        for (size_t shift = 0; shift < 32; ++shift) {
            auto buf = std::make_unique<uint8_t[]>(n + shift);
            if (n + shift > 0) std::memcpy(buf.get(), source.data(), n + shift);
            const uint8_t* p = buf.get() + shift;
            ASSERT_EQ(f(p, n), crc32_bytewise(p, n)) << "length " << n << " shift " << shift;
        }
    }
}

TEST_P(Crc32Form, LargeSizesWithOddTails) {
    const Crc32Fn f = GetParam().fn;
    std::mt19937_64 rng(11);
    constexpr size_t kMiB = size_t{1} << 20;
    std::vector<uint8_t> source(kMiB + 300);
    for (auto& b : source) b = static_cast<uint8_t>(rng());
    // A run of zeros and one of 0xFF, which leave some lanes unchanged.
    std::memset(source.data() + 1000, 0, 5000);
    std::memset(source.data() + 9000, 0xff, 5000);
    for (size_t tail : {0, 1, 15, 17, 31, 33, 127, 129, 255, 257}) {
        for (size_t shift : {0, 5}) {
            const size_t n = kMiB + tail;
            auto buf = std::make_unique<uint8_t[]>(n + shift);
            std::memcpy(buf.get(), source.data(), n + shift);
            const uint8_t* p = buf.get() + shift;
            ASSERT_EQ(f(p, n), crc32_bytewise(p, n)) << "1 MiB + " << tail << " shift " << shift;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Crc32Form, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& info) {
                             return std::string(info.param.name);
                         });

TEST(Crc32, ReferenceKnownValue) {
    EXPECT_EQ(crc32_bytewise(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
}  // namespace vorna
