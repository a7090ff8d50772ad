// utf8_prefix over 64-byte blocks, written once and compiled per
// instruction set. The including file defines VORNA_SIMD_TARGET and names a
// Lanes struct (lanes_avx512.h, lanes_avx2.h) in its own namespace, then
// includes this file inside that namespace. Lanes provides the byte vectors
// U8 of kU8Bytes bytes and u8_* operations on them (see those headers).
//
// The check is the lookup method of Keiser and Lemire ("Validating UTF-8 In
// Less Than One Instruction Per Byte", 2021): three 16-entry tables give
// each pair of adjacent bytes a set of error classes, from the high and low
// nibbles of the first and the high nibble of the second; the classes all
// three agree on are errors. A third or fourth byte of a long sequence is
// checked apart, from the bytes two and three back. A block says only
// whether it holds an error; the scalar check then finds where, restarting
// from the start of the sequence open at the block's start.

namespace utf8_classes {
constexpr uint8_t kTooShort = 1 << 0;     // a lead byte not followed by a continuation
constexpr uint8_t kTooLong = 1 << 1;      // a continuation after ASCII
constexpr uint8_t kOverlong3 = 1 << 2;    // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;     // F4 90..BF, F5..FF 90..BF
constexpr uint8_t kSurrogate = 1 << 4;    // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;    // C0, C1
constexpr uint8_t kTooLarge1000 = 1 << 6; // F5..FF 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;    // F0 80..8F (the same bit: never both wanted)
constexpr uint8_t kTwoConts = 1 << 7;     // a continuation after a continuation
// Classes that depend only on the high nibbles.
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// By the high nibble of the first byte.
constexpr uint8_t kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // ASCII
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10xx
    kTooShort | kOverlong2,                                                          // C
    kTooShort,                                                                       // D
    kTooShort | kOverlong3 | kSurrogate,                                             // E
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // F
};
// By the low nibble of the first byte.
constexpr uint8_t kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // 0
    kCarry | kOverlong2,                            // 1
    kCarry,
    kCarry,
    kCarry | kTooLarge,  // 4
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // D
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
// By the high nibble of the second byte.
constexpr uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 1000
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 1001
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // 101x
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,  // 11xx
};
// A vector ends inside a sequence when, at one of its last three bytes, a
// lead byte wants more bytes than are left: bytes above these limits.
constexpr uint8_t kOpenLimits[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1,
};
}  // namespace utf8_classes

struct Utf8Tables {
    Lanes::U8 first_high, first_low, second_high, nibble, open_limits;
};

// The errors of the bytes of `in`, `before` being the vector that precedes
// it (zeros at the start of the data).
VORNA_SIMD_TARGET inline Lanes::U8 utf8_errors(Lanes::U8 in, Lanes::U8 before,
                                               const Utf8Tables& t) noexcept {
    const Lanes::U8 prev1 = Lanes::u8_prev1(in, before);
    const Lanes::U8 first_high =
        Lanes::u8_lookup(t.first_high, Lanes::u8_and(Lanes::u8_shr4(prev1), t.nibble));
    const Lanes::U8 first_low = Lanes::u8_lookup(t.first_low, Lanes::u8_and(prev1, t.nibble));
    const Lanes::U8 second_high =
        Lanes::u8_lookup(t.second_high, Lanes::u8_and(Lanes::u8_shr4(in), t.nibble));
    const Lanes::U8 pairs = Lanes::u8_and(Lanes::u8_and(first_high, first_low), second_high);
    // Two bytes after E0..FF or three after F0..FF must be continuations
    // (whose pair class is kTwoConts), and no other continuation after a
    // continuation may be: the subtraction leaves bit 7 set only there.
    const Lanes::U8 third =
        Lanes::u8_subs(Lanes::u8_prev2(in, before), Lanes::u8_splat(0xE0 - 0x80));
    const Lanes::U8 fourth =
        Lanes::u8_subs(Lanes::u8_prev3(in, before), Lanes::u8_splat(0xF0 - 0x80));
    const Lanes::U8 must_continue =
        Lanes::u8_and(Lanes::u8_or(third, fourth), Lanes::u8_splat(0x80));
    return Lanes::u8_xor(must_continue, pairs);
}

VORNA_SIMD_TARGET inline uint64_t utf8_prefix_in_blocks(const char* data, uint64_t len) noexcept {
    constexpr uint64_t kBlock = 64;
    constexpr uint64_t kPerBlock = kBlock / Lanes::kU8Bytes;
    const Utf8Tables t{Lanes::u8_table(utf8_classes::kFirstHigh),
                       Lanes::u8_table(utf8_classes::kFirstLow),
                       Lanes::u8_table(utf8_classes::kSecondHigh), Lanes::u8_splat(0x0F),
                       Lanes::u8_load(reinterpret_cast<const char*>(utf8_classes::kOpenLimits) +
                                      64 - Lanes::kU8Bytes)};
    Lanes::U8 before = Lanes::u8_splat(0);
    Lanes::U8 open = Lanes::u8_splat(0);  // nonzero: `before` ends inside a sequence
    uint64_t pos = 0;
    while (len - pos >= kBlock) {
        Lanes::U8 in[kPerBlock];
        Lanes::U8 any = Lanes::u8_splat(0);
        for (uint64_t k = 0; k < kPerBlock; ++k) {
            in[k] = Lanes::u8_load(data + pos + k * Lanes::kU8Bytes);
            any = Lanes::u8_or(any, in[k]);
        }
        if (Lanes::u8_ascii(any)) {
            // All ASCII: wrong only when the block before left a sequence open.
            if (Lanes::u8_nonzero(open)) break;
        } else {
            Lanes::U8 errors = utf8_errors(in[0], before, t);
            for (uint64_t k = 1; k < kPerBlock; ++k) {
                errors = Lanes::u8_or(errors, utf8_errors(in[k], in[k - 1], t));
            }
            if (Lanes::u8_nonzero(errors)) break;
            open = Lanes::u8_subs(in[kPerBlock - 1], t.open_limits);
        }
        before = in[kPerBlock - 1];
        pos += kBlock;
    }
    // Everything before pos is well-formed but for a sequence its last
    // bytes may have left open: the scalar check finds the error of the
    // block that stopped the loop, or checks the last partial block.
    const uint64_t from = utf8_sequence_start(data, pos);
    return from + utf8_prefix_scalar(data + from, len - from);
}
