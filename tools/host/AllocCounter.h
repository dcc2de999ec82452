#pragma once
// AllocCounter: the host's own malloc family, exported to the plug-in (the
// executable links with -rdynamic), forwarding to glibc's __libc_* entry
// points and counting the calls made on a thread that has switched counting
// on. A plug-in with a static C++ run-time reaches malloc through its PLT, so
// its operator new and delete are counted too.
//
// Not available in sanitizer builds, whose run-time owns the allocator.

#include <cstdint>

namespace mpchost {

// True when this executable interposes the allocator.
bool allocCounterAvailable() noexcept;

// Switches counting on or off for the calling thread. Never allocates.
void allocCountOnThisThread(bool on) noexcept;

// Heap calls (malloc, calloc, realloc, free of non-null, the aligned forms)
// counted so far on every counting thread.
std::uint64_t allocCount() noexcept;

} // namespace mpchost
