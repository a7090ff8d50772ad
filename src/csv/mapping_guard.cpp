// The SIGBUS handler and its table of guarded ranges. Everything the handler
// touches is a lock-free atomic or a plain system call (mmap, sigaction,
// raise), so it is safe in a signal handler.
#include "csv/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

namespace vorna {

namespace {

constexpr int kSlots = 64;
constexpr uint32_t kFree = 0, kTaken = 1, kActive = 2;

struct Slot {
    std::atomic<uint32_t> state{kFree};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // page-rounded
    std::atomic<std::atomic<uint32_t>*> flags{nullptr};
    std::atomic<uint32_t> bit{0};
};

Slot g_slots[kSlots];
std::atomic<uintptr_t> g_page{4096};

// The handler found in place when ours was installed, in two buffers so
// that a re-install never rewrites the one the handler may be reading.
struct sigaction g_previous[2];
std::atomic<int> g_previous_index{-1};
std::mutex g_install_mutex;

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uintptr_t>::is_always_lock_free);
static_assert(std::atomic<std::atomic<uint32_t>*>::is_always_lock_free);

// A fault elsewhere is not ours to handle: the earlier handler gets it as if
// ours were not there. A fault comes back as soon as the handler returns
// (the same read runs again), now to the restored handler; a SIGBUS sent by
// kill or raise ends the process by the default action, since passing it to
// a handler that re-raises to its own predecessor (faulthandler does, and
// that predecessor may be us) would go round for ever.
void pass_on(int sig, const siginfo_t* info) noexcept {
    const int i = g_previous_index.load(std::memory_order_acquire);
    if (info->si_code > 0 && i >= 0) {
        ::sigaction(sig, &g_previous[i], nullptr);
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);  // blocked in this handler: delivered as it returns
}

void on_sigbus(int sig, siginfo_t* info, void*) {
    if (info->si_code > 0) {  // a fault of a memory access, not a sent signal
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        const uintptr_t page = g_page.load(std::memory_order_relaxed);
        for (Slot& s : g_slots) {
            if (s.state.load(std::memory_order_acquire) != kActive) continue;
            const uintptr_t begin = s.begin.load(std::memory_order_relaxed);
            const uintptr_t end = s.end.load(std::memory_order_relaxed);
            if (address < begin || address >= end) continue;
            // Zero pages from the faulting one to the end of the range: the
            // file has shrunk, so every later page would fault too.
            const uintptr_t from = address & ~(page - 1);
            void* p = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (p == MAP_FAILED) break;
            std::atomic<uint32_t>* flags = s.flags.load(std::memory_order_acquire);
            if (flags != nullptr) flags->fetch_or(s.bit.load(std::memory_order_relaxed));
            return;
        }
    }
    pass_on(sig, info);
}

}  // namespace

bool install_fault_handler() noexcept {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &on_sigbus) return true;
    g_page.store(static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
    const int next = g_previous_index.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    g_previous[next] = current;
    g_previous_index.store(next, std::memory_order_release);
    struct sigaction ours {};
    ours.sa_sigaction = &on_sigbus;
    sigemptyset(&ours.sa_mask);
    // On the alternate stack where the thread has one, as the handlers of
    // Python's faulthandler are.
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    return ::sigaction(SIGBUS, &ours, nullptr) == 0;
}

bool MappingGuard::guard(const void* bytes, uint64_t length, std::atomic<uint32_t>* flags,
                         uint32_t bit) noexcept {
    release();
    if (bytes == nullptr || length == 0 || !install_fault_handler()) return false;
    const uintptr_t page = g_page.load(std::memory_order_relaxed);
    const auto begin = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t end = (begin + length + page - 1) & ~(page - 1);
    for (int k = 0; k < kSlots; ++k) {
        Slot& s = g_slots[k];
        uint32_t expected = kFree;
        if (!s.state.compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel)) continue;
        s.begin.store(begin, std::memory_order_relaxed);
        s.end.store(end, std::memory_order_relaxed);
        s.flags.store(flags, std::memory_order_relaxed);
        s.bit.store(bit, std::memory_order_relaxed);
        s.state.store(kActive, std::memory_order_release);
        slot_ = k;
        return true;
    }
    return false;
}

void MappingGuard::report_to(std::atomic<uint32_t>* flags, uint32_t bit) noexcept {
    if (slot_ < 0) return;
    Slot& s = g_slots[slot_];
    s.bit.store(bit, std::memory_order_relaxed);
    s.flags.store(flags, std::memory_order_release);
}

void MappingGuard::release() noexcept {
    if (slot_ < 0) return;
    g_slots[slot_].state.store(kFree, std::memory_order_seq_cst);
    slot_ = -1;
}

}  // namespace vorna
