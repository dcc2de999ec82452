// effString2Parameter through the dispatcher with arbitrary text: the first
// byte picks the parameter (also indices outside the list), the rest is the
// host's NUL-terminated text. Every cell stays finite in [0, 1]; an answer
// of 0 changes nothing and an answer of 1 changes at most that parameter.
#include <memory>

#include "shell/VstAdapter.h"
#include "tests/fuzz/FuzzPlugin.h"

using mpc::fuzz::check;
using mpc::fuzz::FuzzPlugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzPlugin* plugin = new FuzzPlugin();
    static AEffect* effect = mpc::createEffect(plugin, nullptr);
    if (size < 1) return 0;

    const std::int32_t count = plugin->numParameters();
    const std::int32_t index = static_cast<std::int32_t>(data[0] % (count + 2)) - 1; // -1 .. count
    // The text in a block of exactly its bytes and the terminator.
    const std::size_t length = size - 1;
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), data + 1, length);
    text[length] = '\0';

    const std::vector<std::uint32_t> before = plugin->cellBits();
    const std::intptr_t answer = effect->dispatcher(effect, effString2Parameter, index, 0, text.get(), 0.0f);
    check(answer == 0 || answer == 1, "answer neither 0 nor 1");
    plugin->checkCells();
    const std::vector<std::uint32_t> after = plugin->cellBits();
    for (std::int32_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (answer == 0 || i != index) check(after[k] == before[k], "a cell changed that should not have");
    }
    check(!(answer == 1 && (index < 0 || index >= count)), "an invalid index was accepted");
    return 0;
}
