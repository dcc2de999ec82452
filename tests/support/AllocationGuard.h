#pragma once

// AllocationGuard: proves that audio code does not touch the heap. While a
// guard is alive, every heap call made on the thread that created it is
// counted: all forms of operator new and delete, and, in builds without a
// sanitizer that intercepts malloc itself (ASan, TSan, MSan), also malloc,
// calloc, realloc, free, memalign, aligned_alloc and posix_memalign, which are
// interposed and forwarded to glibc. Calls on other threads are not counted.
// Releasing a null pointer is not counted.
//
// Usage, after the first prepare (warm-up block) of the object under test:
//
//     long heapCalls;
//     {
//         mpc::test::AllocationGuard guard;
//         plugin.processBlock(nullptr, outputs, 256);
//         heapCalls = guard.count();
//     }
//     EXPECT_EQ(heapCalls, 0);
//
// Read the count inside the scope and check it outside: a failing check
// allocates. Guards do not nest.

namespace mpc::test {

class AllocationGuard {
public:
    AllocationGuard() noexcept; // marks the calling thread and starts from 0
    ~AllocationGuard();         // unmarks it
    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    // Heap calls on the marked thread since the guard was created.
    long count() const noexcept;

    // Whether malloc and friends are counted in this build (false under a
    // sanitizer that owns malloc, where only operator new and delete are).
    static bool countsMalloc() noexcept;
};

} // namespace mpc::test
