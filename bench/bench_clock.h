#pragma once
// The clock the native benchmarks time with.
#include <time.h>

// The calling thread's CPU time in ns: the machine is shared, and wall time
// would count the other processes' turns.
inline double cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}
