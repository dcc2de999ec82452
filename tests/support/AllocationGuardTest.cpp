// The guard must see every kind of heap call on its own thread, or the
// process tests that rely on it would pass while the audio path allocates.

#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

using mpc::test::AllocationGuard;

void* volatile gSink = nullptr; // keeps the allocations observable

// Returns its argument so that it can wrap an expression. The volatile store lets the pointer
// escape, which stops the compiler from removing a matched new and delete.
template <typename T> T* keep(T* p) {
    gSink = p;
    return p;
}

// Takes a plain function pointer because a std::function could allocate by itself. The count is
// read before the guard is destroyed.
long callsOf(void (*work)()) {
    AllocationGuard guard;
    work();
    return guard.count();
}

TEST(AllocationGuard, CountsEveryFormOfNewAndDeleteOnItsThread) {
    struct Case {
        const char* what;
        void (*work)();
        long calls;
    };
    const Case cases[] = {
        {"nothing", [] {}, 0},
        {"new and delete", [] { delete keep(new int(1)); }, 2},
        {"array new and delete", [] { delete[] keep(new int[4]); }, 2},
        {"nothrow new", [] { ::operator delete(keep(::operator new(8, std::nothrow))); }, 2},
        {"aligned new",
         [] { ::operator delete (keep(::operator new (64, std::align_val_t{64})), std::align_val_t{64}); },
         2},
        {"vector growth",
         [] {
             // The first push_back allocates the buffer and the destructor frees it, hence 2.
             std::vector<int> v;
             v.push_back(1);
             keep(v.data());
         },
         2},
        {"make_unique", [] { keep(std::make_unique<double>(2.0).get()); }, 2},
        {"delete of null", [] { delete keep(static_cast<int*>(nullptr)); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(callsOf(c.work), c.calls) << c.what;
}

TEST(AllocationGuard, CountsTheCAllocatorUnlessASanitizerOwnsIt) {
    if (!AllocationGuard::countsMalloc()) GTEST_SKIP() << "a sanitizer owns malloc in this build";
    const long calls = callsOf([] {
        void* p = keep(std::malloc(24));
        p = keep(std::realloc(p, 48));
        std::free(p);
        std::free(keep(std::calloc(2, 8)));
        std::free(nullptr);
    });
    // malloc, realloc, free, calloc and free make 5; the free of null adds nothing.
    EXPECT_EQ(calls, 5);
}

TEST(AllocationGuard, IgnoresOtherThreadsAndTimeOutsideItsScope) {
    std::atomic<int> stage{0};
    // Started before the guard exists, because creating a std::thread allocates on this thread.
    // Stage 1 releases the worker once the guard is active and stage 2 reports its heap calls
    // done, so they surely fall within the guard's lifetime.
    std::thread other([&] {
        while (stage.load() != 1)
            std::this_thread::yield();
        delete keep(new int(3));
        stage.store(2);
    });
    long calls;
    {
        AllocationGuard guard;
        stage.store(1);
        while (stage.load() != 2)
            std::this_thread::yield();
        calls = guard.count();
    }
    other.join();
    EXPECT_EQ(calls, 0);

    delete keep(new int(4)); // unguarded: must not leak into the next guard
    EXPECT_EQ(callsOf([] {}), 0);
}

} // namespace
