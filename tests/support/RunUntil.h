#pragma once
// Tests wait on work done, never on time: a loop runs until its condition
// holds, and the time limit only catches a hang. It is generous, since an
// emulator on a loaded machine runs a hundred times slower than a desktop.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace mpc::test {

class HangLimit {
public:
    static constexpr std::chrono::seconds kLimit{300};

    // Fails, calling it a hang, once kLimit has passed since construction.
    ::testing::AssertionResult check() const {
        if (std::chrono::steady_clock::now() <= end_) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a hang: still not done after " << kLimit.count() << " s";
    }

private:
    std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + kLimit;
};

// Calls step(), then sleeps 1 ms, until done() holds or HangLimit fails.
template <class Done, class Step> testing::AssertionResult runUntil(Done done, Step step) {
    const HangLimit hang;
    while (!done()) {
        if (auto alive = hang.check(); !alive) return alive;
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

template <class Done> testing::AssertionResult runUntil(Done done) {
    return runUntil(done, [] {});
}

} // namespace mpc::test
