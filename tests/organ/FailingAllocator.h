#pragma once

// A global operator new that fails the allocation numbered gFailAt, as memory
// running out would, for tests of a prepare that runs out of memory. It
// replaces the program's allocator: include it from one source file of a test
// executable, and only of one that does not link the shared allocation guard.
// gAllocations counts every allocation so far; gFailAt -1 fails none.

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<long> gAllocations{0};
std::atomic<long> gFailAt{-1};
} // namespace
void* operator new(std::size_t size) {
    if (gAllocations.fetch_add(1, std::memory_order_relaxed) == gFailAt.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
