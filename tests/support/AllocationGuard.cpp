// Interposed allocator behind AllocationGuard. The replacement operator new
// and delete (and, without a malloc-owning sanitizer, the C allocation
// functions) live in this file together with the guard, so that linking the
// guard links them too.

#include "tests/support/AllocationGuard.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces these sanitizers with macros, Clang through __has_feature. That query sits in its
// own nested #if because a preprocessor without __has_feature could not parse the call.
#define MPC_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MPC_SANITIZER_OWNS_MALLOC 1
#endif
#endif

#if !defined(MPC_SANITIZER_OWNS_MALLOC) && defined(__GLIBC__)
// __GLIBC__ comes from the C library's headers, so this test has to stay below the includes. The
// __libc_ functions forwarded to further down exist only in glibc.
#define MPC_INTERPOSE_MALLOC 1
#else
#define MPC_INTERPOSE_MALLOC 0
#endif

namespace {

// initial-exec: reading the mark must never itself call the allocator.
__attribute__((tls_model("initial-exec"))) thread_local bool tMarked = false;
// One counter for the whole process, though only a thread whose tMarked is set adds to it. It is
// atomic because any thread may run the allocator; relaxed order is enough, as no other data is
// published through it.
std::atomic<long> gHeapCalls{0};

// Runs inside malloc and operator new, so it must not allocate or it would re-enter them.
inline void noteCall() noexcept {
    if (tMarked) gHeapCalls.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

#if MPC_INTERPOSE_MALLOC
extern "C" {
// glibc's own entry points. The wrappers below must forward to these names, since calling malloc
// from malloc would recurse without end.
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;
void __libc_free(void* p) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept {
    noteCall();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    noteCall();
    return __libc_calloc(count, size);
}

// Counts as one call whether the block is resized in place, moved or newly allocated from a null
// p.
void* realloc(void* p, std::size_t size) noexcept {
    noteCall();
    return __libc_realloc(p, size);
}

void free(void* p) noexcept {
    if (p != nullptr) noteCall();
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    noteCall();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    noteCall();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    noteCall();
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and gives EINVAL. The request is already counted here, and *out stays untouched on either
    // error.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
} // extern "C"
#endif

namespace {

// The allocator under operator new: uncounted, so that one new counts once.
void* rawAllocate(std::size_t size) noexcept {
    // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which newOrThrow would take for exhaustion.
    if (size == 0) size = 1;
#if MPC_INTERPOSE_MALLOC
    // Going through malloc here would reach the counting wrapper and make one new count as two.
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

void* rawAllocateAligned(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
    // posix_memalign rejects alignments smaller than a pointer, so with 8-byte pointers a request
    // for 4 is raised to 8.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
#if MPC_INTERPOSE_MALLOC
    return __libc_memalign(alignment, size);
#else
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#endif
}

void rawFree(void* p) noexcept {
#if MPC_INTERPOSE_MALLOC
    __libc_free(p);
#else
    std::free(p);
#endif
}

void* newOrThrow(std::size_t size) {
    noteCall();
    if (void* p = rawAllocate(size)) return p;
    throw std::bad_alloc();
}

void* newAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    noteCall();
    if (void* p = rawAllocateAligned(size, static_cast<std::size_t>(alignment))) return p;
    throw std::bad_alloc();
}

// Every operator delete form ends here. The size and alignment arguments can be dropped because
// free accepts blocks from malloc, memalign and posix_memalign alike.
void deleteCounted(void* p) noexcept {
    if (p == nullptr) return;
    noteCall();
    rawFree(p);
}

} // namespace

void* operator new(std::size_t size) {
    return newOrThrow(size);
}
void* operator new[](std::size_t size) {
    return newOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    noteCall();
    return rawAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    noteCall();
    return rawAllocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return newAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return newAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    noteCall();
    return rawAllocateAligned(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    noteCall();
    return rawAllocateAligned(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept {
    deleteCounted(p);
}
void operator delete[](void* p) noexcept {
    deleteCounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
    deleteCounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    deleteCounted(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    deleteCounted(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    deleteCounted(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    deleteCounted(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    deleteCounted(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    deleteCounted(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    deleteCounted(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    deleteCounted(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    deleteCounted(p);
}

namespace mpc::test {

AllocationGuard::AllocationGuard() noexcept {
    // The counter is shared, so a second guard created while one is alive would wipe the first
    // one's count, and its destructor would unmark the thread early.
    gHeapCalls.store(0, std::memory_order_relaxed);
    tMarked = true;
}

AllocationGuard::~AllocationGuard() {
    tMarked = false;
}

long AllocationGuard::count() const noexcept {
    return gHeapCalls.load(std::memory_order_relaxed);
}

bool AllocationGuard::countsMalloc() noexcept {
    return MPC_INTERPOSE_MALLOC != 0;
}

} // namespace mpc::test
