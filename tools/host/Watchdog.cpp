/*
 * Detects a plug-in call that hangs and ends the process from a separate thread. PluginCall writes
 * the call's name and opcode into the slot of its thread, then bumps the slot's counter; the
 * polling thread reads those counters and times how long an odd one stays unchanged. The slots are
 * the only state the two sides share, and they are atomics, so the marking side takes no lock.
 */
#include "tools/host/Watchdog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tools/host/HostCallbacks.h"

namespace mpchost {

namespace {

// One per watched thread: the main thread (0) and the audio thread (1). The
// count is odd while a call is under way, and it changes with every call.
struct CallSlot {
    std::atomic<std::uint32_t> count{0};
    std::atomic<const char*> what{nullptr};
    std::atomic<int> opcode{-1};
};
CallSlot gSlots[2];

thread_local int tDepth = 0;

CallSlot& slotOfThisThread() noexcept {
    return gSlots[onAudioThread() ? 1 : 0];
}

// _Exit runs no static destructors, so gWatchdog is not asked to join the very thread running
// this. It flushes no streams either, hence the fflush calls.
[[noreturn]] void endTheRun(const CallSlot& slot, double seconds) {
    std::fflush(stdout);
    const int opcode = slot.opcode.load(std::memory_order_relaxed);
    char call[64];
    if (opcode >= 0)
        std::snprintf(call, sizeof call, "%s(opcode %d)", slot.what.load(std::memory_order_relaxed), opcode);
    else
        std::snprintf(call, sizeof call, "%s", slot.what.load(std::memory_order_relaxed));
    std::printf("TIMEOUT: the plug-in did not return from %s within %g s, run ended\n", call, seconds);
    std::fflush(stdout);
    std::_Exit(2);
}

class Watchdog {
public:
    void start(double seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable()) return;
        thread_ = std::thread([this, seconds] { watch(seconds); });
    }

    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        // Joining happens outside the lock, because watch() must retake the mutex to leave its
        // wait.
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void watch(double seconds) {
        using Clock = std::chrono::steady_clock;
        const auto limit = std::chrono::duration<double>(seconds);
        std::uint32_t seen[2] = {0, 0};
        Clock::time_point since[2] = {Clock::now(), Clock::now()};
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; })) {
            const auto now = Clock::now();
            for (int i = 0; i < 2; ++i) {
                const std::uint32_t count = gSlots[i].count.load(std::memory_order_acquire);
                if (count != seen[i]) {
                    seen[i] = count;
                    // Timing starts when a poll first sees the new count, so the end may come
                    // about 50 ms late.
                    since[i] = now;
                } else if ((count & 1u) != 0 && now - since[i] >= limit) {
                    endTheRun(gSlots[i], seconds);
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

Watchdog gWatchdog;

} // namespace

void startWatchdog(double seconds) {
    gWatchdog.start(seconds);
}

PluginCall::PluginCall(const char* what, int opcode) noexcept : outermost_(tDepth++ == 0) {
    // A nested mark must not touch the count: outer start makes it 1, and a second bump to 2 would
    // read as idle.
    if (!outermost_) return;
    CallSlot& slot = slotOfThisThread();
    slot.what.store(what, std::memory_order_relaxed);
    slot.opcode.store(opcode, std::memory_order_relaxed);
    // Release pairs with the watcher's acquire, so whoever sees the new count also sees the name
    // and opcode.
    slot.count.fetch_add(1, std::memory_order_release);
}

PluginCall::~PluginCall() {
    --tDepth;
    if (outermost_) slotOfThisThread().count.fetch_add(1, std::memory_order_release);
}

} // namespace mpchost
