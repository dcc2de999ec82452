// The whole plug-in under a busy host: one host thread switches amp model,
// cabinet and the amp itself, selects programs and saves and loads the state
// chunk while the audio thread renders a chord through processReplacing and
// the amp stage's loader thread loads (one of the model files is corrupt).
// Both go on until the audio thread has rendered enough blocks, the host has
// made enough changes and the loader has loaded enough files, however slow
// the machine. Carries the label "tsan": under ThreadSanitizer and
// AddressSanitizer the threads' sharing must be clean. The audio thread's
// heap calls are counted throughout. Once with fake models (and real cabinet
// files) the test writes, once with real shared models.

#include "instrument/Brackenvale.h"
#include "instrument/OrganParameters.h"

#include "tests/amp/TestPluginFolder.h"
#include "tests/instrument/OrganTestHost.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/EventList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// What the next plug-in instance is made from (this test's own factory).
amp::AmpStageConfig nextConfig;

// Loads ".nam" files through the fake loader when `fake`, every other file
// with the engine as the plug-in does; counts every load.
amp::DspLoader countingLoader(bool fake, const std::shared_ptr<std::atomic<int>>& loads) {
    return [fake, loads, fakeLoader = amptest::FakeLoader()](const amptest::fs::path& path) {
        loads->fetch_add(1);
        if (fake && path.extension() == ".nam") return fakeLoader(path);
        return nam::get_dsp(path, false);
    };
}

constexpr long kBlocks = 400;
constexpr long kChanges = 400;
constexpr int kLoads = 10;

void stress(const amptest::PluginFolderFiles& files, bool fakeModels) {
    amptest::TempTree tree;
    nextConfig = organ::ampStageConfigFor(amptest::writePluginFolder(tree, files).string());
    auto loads = std::make_shared<std::atomic<int>>(0);
    nextConfig.loader = countingLoader(fakeModels, loads);

    organtest::OrganTestHost host(48000.0, 256);
    AEffect* fx = host.effect;
    ASSERT_NE(fx, nullptr);
    host.setProgram(45); // "Amped Blues"
    host.process(256);
    const std::vector<std::uint8_t> saved = host.chunk();
    const int loadsBefore = loads->load();

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    long heapCalls = 0;
    bool finite = true;
    std::thread audio([&] {
        std::vector<float> left(64), right(64);
        float* outs[2] = {left.data(), right.data()};
        VstMidiEvent notes[3]{};
        VstEvents list{};
        for (int i = 0; i < 2; ++i) {
            notes[i] = vstMidiEvent(0, 0x90, 48 + 7 * i, 100);
            list.events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
        }
        list.numEvents = 2;
        for (long n = 0; !done.load(std::memory_order_acquire); ++n) {
            long calls;
            {
                mpc::test::AllocationGuard guard;
                if (n % 500 == 0) fx->dispatcher(fx, effProcessEvents, 0, 0, &list, 0.0f);
                fx->processReplacing(fx, nullptr, outs, 64);
                calls = guard.count();
            }
            heapCalls += calls;
            for (int i = 0; i < 64; ++i)
                finite = finite && std::isfinite(left[static_cast<std::size_t>(i)]) &&
                         std::isfinite(right[static_cast<std::size_t>(i)]);
            blocks.fetch_add(1, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::uint8_t> chunk = saved;
    long changes = 0;
    const auto finished = amptest::runUntil(
        [&] {
            return blocks.load() >= kBlocks && changes >= kChanges && loads->load() - loadsBefore >= kLoads;
        },
        [&] {
            switch (random() % 7) {
            case 0:
            case 1:
                fx->setParameter(fx, organ::param::kAmpModel, unit(random));
                break;
            case 2:
                fx->setParameter(fx, organ::param::kAmpCab, unit(random));
                break;
            case 3:
                fx->setParameter(fx, organ::param::kAmpOn, random() % 4 == 0 ? 0.0f : 1.0f);
                break;
            case 4:
                fx->dispatcher(fx, effSetProgram, 0, static_cast<VstIntPtr>(random() % 47), nullptr, 0.0f);
                break;
            case 5:
                chunk = host.chunk();
                break;
            default: {
                std::vector<std::uint8_t> bytes = random() % 2 ? chunk : saved;
                fx->dispatcher(fx, effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), bytes.data(), 0.0f);
            }
            }
            ++changes;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 4));
        });
    done.store(true, std::memory_order_release);
    audio.join();

    EXPECT_TRUE(finished) << blocks.load() << " blocks, " << changes << " host changes, "
                          << loads->load() - loadsBefore << " loads";
    EXPECT_EQ(heapCalls, 0);
    EXPECT_TRUE(finite);
}

const std::vector<std::string> kCabinets = {"Marshall 4x12 A.wav", "Room B.wav"};

TEST(AmpPluginStress, HostChangesFakeModelsProgramsAndChunksWhileTheAudioThreadRenders) {
    stress({{},
            {{"a.nam", "rate=48000 gain=0.8"},
             {"b.nam", "rate=44100 gain=-0.5 loudness=-12"},
             {"c.nam", "rate=96000 gain=1.2 outputs=2"},
             {"corrupt.nam", "corrupt"}},
            kCabinets,
            "{}"},
           true);
}

TEST(AmpPluginStress, HostChangesSharedModelsProgramsAndChunksWhileTheAudioThreadRenders) {
    const amptest::PluginFolderFiles files{{"A2.nam", "lstm.nam", "wavenet.nam", "slimmable_wavenet.nam"},
                                           {{"corrupt.nam", "{\"version\": \"0.5.4\", \"architecture\": "}},
                                           kCabinets,
                                           "{}"};
    MPC_NEED_SHARED(files.sharedFiles());
    stress(files, false);
}

} // namespace

mpc::Plugin* mpc::createPlugin() {
    return new organ::Brackenvale(nextConfig);
}
