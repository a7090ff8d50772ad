#pragma once
// The function target attributes of the vector kernels, named once. Each
// per-instruction-set file compiles its kernels with one of these; nothing
// is built with -march, so one module runs on every x86-64 processor and
// kernel_table.cpp decides at run time which of them may be called.

// AVX2 (every x86-64 processor since 2013 or so).
#define VORNA_TARGET_AVX2 __attribute__((target("avx2")))
// AVX-512F and BW: 64-byte compares straight into masks.
#define VORNA_TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))
// ... and DQ, for the 64-bit lane multiply of the text hash.
#define VORNA_TARGET_AVX512DQ __attribute__((target("avx512f,avx512bw,avx512dq")))
