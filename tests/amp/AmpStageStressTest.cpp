// Hand-over under load: a host thread changes model, cabinet and the amp
// switch every few milliseconds while the audio thread renders and the loader
// thread loads, frees and (in one run) cycles without sleeping, so that a
// holder freed while still reachable, a leak or a race shows under the
// sanitizers (this test carries the label "tsan"). Each run goes on until
// enough blocks, host changes and model swaps have happened, however slow
// the machine. The audio thread's heap calls are counted all along.

#include "amp/AmpStage.h"

#include "tests/amp/AmpTestSupport.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using amptest::TempTree;

struct Requests {
    std::atomic<int> model{0};
    std::atomic<int> cabinet{1};
    std::atomic<bool> ampOn{true};
    std::atomic<bool> done{false};
};

struct StressResult {
    ::testing::AssertionResult finished = ::testing::AssertionSuccess();
    long heapCalls = 0;
    bool finite = true;
};

constexpr long kBlocks = 1500;
constexpr long kChanges = 400;

StressResult stress(int loaderPollMs, double hostRate, int swapsWanted) {
    TempTree tree;
    tree.write("models/a.nam", "rate=48000 gain=0.8");
    tree.write("models/b.nam", "rate=44100 gain=-0.5 loudness=-12");
    tree.write("models/c.nam", "rate=96000 gain=1.2 outputs=2");
    tree.write("models/d.nam", "corrupt");
    tree.write("irs/one.wav", "gain=0.5");
    tree.write("irs/two.wav", "gain=0.25 outputs=2 inputs=2");
    tree.write("irs/bad.wav", "");
    amptest::FakeLoader loader;
    amp::AmpStageConfig config;
    config.modelFolders = {(tree / "models").string()};
    config.irFolders = {(tree / "irs").string()};
    config.loader = loader;
    config.loaderPollMs = loaderPollMs;
    amp::AmpStage stage(config);
    stage.prepare(64, 0, 0, 1, hostRate);

    Requests requests;
    StressResult result;
    std::atomic<long> blocks{0};
    std::atomic<int> swaps{0};
    std::thread audio([&] {
        std::vector<float> block(64);
        float phase = 0.0f;
        int lastKey = stage.playingModelKey();
        while (!requests.done.load(std::memory_order_acquire)) {
            for (float& s : block) {
                s = 0.4f * std::sin(phase);
                phase = std::fmod(phase + 0.05f, 6.2831853f);
            }
            if (requests.ampOn.load(std::memory_order_relaxed)) {
                long calls;
                {
                    mpc::test::AllocationGuard guard;
                    stage.process(block.data(), 64, requests.model.load(std::memory_order_relaxed), 0,
                                  requests.cabinet.load(std::memory_order_relaxed), true);
                    calls = guard.count();
                }
                result.heapCalls += calls;
                for (float s : block)
                    result.finite = result.finite && std::isfinite(s);
                const int key = stage.playingModelKey();
                if (key != lastKey) swaps.fetch_add(1, std::memory_order_release);
                lastKey = key;
            }
            blocks.fetch_add(1, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::mt19937 random(7);
    long changes = 0;
    result.finished = amptest::runUntil(
        [&] { return blocks.load() >= kBlocks && changes >= kChanges && swaps.load() >= swapsWanted; },
        [&] {
            switch (random() % 5) {
            case 0:
            case 1:
                requests.model.store(static_cast<int>(random() % 6) - 1); // -1 and 4 are clamped
                break;
            case 2:
            case 3:
                requests.cabinet.store(static_cast<int>(random() % 5)); // 4 is past the list
                break;
            default:
                requests.ampOn.store(random() % 4 != 0);
            }
            ++changes;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 4));
        });
    requests.done.store(true, std::memory_order_release);
    audio.join();
    if (!result.finished)
        result.finished << " (" << blocks.load() << " blocks, " << changes << " host changes, "
                        << swaps.load() << " swaps)";
    return result;
}

TEST(AmpStageStress, HostChangesWhileRenderingWithAFreeRunningLoaderStaySafeAndHeapFree) {
    const StressResult r = stress(0, 48000, 6);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.heapCalls, 0);
    EXPECT_TRUE(r.finite);
}

TEST(AmpStageStress, HostChangesWhileRenderingWithTheNormalLoaderPollStaySafeAndHeapFree) {
    const StressResult r = stress(15, 44100, 3);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.heapCalls, 0);
    EXPECT_TRUE(r.finite);
}

} // namespace
