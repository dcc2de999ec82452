// A slimmable WaveNet's size may be changed from another thread while the
// audio thread processes: the new model is built and reset on the calling
// thread and taken over at a chunk boundary, and the replaced one is freed
// off the audio thread. Run under ThreadSanitizer (label tsan) this checks
// the handoff for races; under AddressSanitizer for use after free. Each
// size change waits for blocks processed after it, however slow the machine.
#include "NamTestSupport.h"

#include "nam/DSP.h"
#include "tests/support/RunUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

TEST(SlimmableHandoff, SizeChangesFromAnotherThreadWhileProcessingAreSafe) {
    const auto file = namtest::sharedNamDir() / "models" / "slimmable_wavenet.nam";
    MPC_NEED_SHARED(file);
    auto model = nam::get_dsp(file);
    auto* slim = dynamic_cast<nam::SlimmableModel*>(model.get());
    ASSERT_NE(slim, nullptr);
    model->Reset(48000.0, 64);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    bool finite = true;
    std::thread audio([&] {
        std::vector<double> in(64), out(64);
        double* ip = in.data();
        double* op = out.data();
        for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = 0.3 * std::sin(0.01 * static_cast<double>(n * 64 + static_cast<long>(i)));
            model->process(&ip, &op, 64);
            for (double v : out)
                finite = finite && std::isfinite(v);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    auto processed = ::testing::AssertionSuccess();
    for (int i = 0; i < 40 && processed; ++i) {
        slim->SetSlimmableSize((i % 3) * 0.5);
        const long seen = blocks.load();
        processed = mpc::test::runUntil([&] { return blocks.load() >= seen + 2; });
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(processed);
    EXPECT_TRUE(finite);
}

} // namespace
