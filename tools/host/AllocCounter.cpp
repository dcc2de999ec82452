/*
 * Replaces the C heap functions with versions that count a call and pass it on to glibc, except in
 * sanitizer builds. A thread-local flag decides whether a call counts, and one atomic total adds
 * up the calls of all counting threads. The total is never reset, so a stretch of code is measured
 * by the difference between two readings.
 */
#include "tools/host/AllocCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MPCHOST_NO_ALLOC_HOOK 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MPCHOST_NO_ALLOC_HOOK 1
#endif
#endif

namespace {
// Constant-initialised: reading them never allocates, not even on the first
// access from a new thread.
thread_local bool tCounting = false;
std::atomic<std::uint64_t> gCount{0};

inline void note() noexcept {
    if (tCounting) gCount.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace mpchost {

#ifdef MPCHOST_NO_ALLOC_HOOK
bool allocCounterAvailable() noexcept {
    return false;
}
#else
bool allocCounterAvailable() noexcept {
    return true;
}
#endif

void allocCountOnThisThread(bool on) noexcept {
    tCounting = on;
}

std::uint64_t allocCount() noexcept {
    return gCount.load(std::memory_order_relaxed);
}

} // namespace mpchost

#ifndef MPCHOST_NO_ALLOC_HOOK
extern "C" {
// Calling malloc itself would come straight back to the functions below, and finding the next one
// through dlsym can allocate.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, std::size_t size) {
    note();
    return __libc_realloc(p, size);
}
__attribute__((visibility("default"))) void free(void* p) {
    if (p) note();
    __libc_free(p);
}
__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment,
                                                          std::size_t size) {
    note();
    // The alignment must be a power of two no smaller than a pointer: 24 & 23 leaves 16, so 24 is
    // refused, while 32 & 31 is 0.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    // A null result for size 0 still counts as success; on failure *out keeps its old value.
    if (!p && size) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif
