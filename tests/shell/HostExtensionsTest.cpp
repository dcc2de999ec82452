// The host platform's vendor calls: the 'MPcs' descriptor (exact text, valid
// JSON whatever the process's locale), the bulk set and get of plain values
// with their refusals, and the refused 'MPEs' call.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "shell/JsonWriter.h"
#include "shell/VstAdapter.h"
#include "tests/shell/ExtTestPlugin.h"
#include "tests/support/JsonText.h"

using namespace mpc;
using namespace mpc::exttest;
using nlohmann::json;

namespace {

// Sub-commands of hostSdkCall. Its data argument depends on them: the address of a const char*
// that receives the text, a count followed by that many floats, or room for one float per
// parameter. The refusal test uses 0 and 4 as the nearest unknown numbers, so a new sub-command
// has to be taken into account there.
constexpr std::int32_t kDescriptor = 1;
constexpr std::int32_t kBulkSet = 2;
constexpr std::int32_t kBulkGet = 3;

// Every kind of parameter, texts that need escaping, and numbers whose
// "%.9g" form shows the float's own digits.
void declareDescribedPlugin(ExtPlugin& p) {
    // 6.9 and 0.2 have no exact float, so the descriptor shows 6.9000001 and 0.200000003. The bulk
    // tests rely on this order and these ranges as well, and kExpectedDescriptor spells all of it
    // out.
    ParamInfo gain = floatParam("gain", -12.0f, 6.9f, 0.2f);
    gain.name = "Gain \"big\"";
    gain.unit = "dB";
    p.addParameter(gain);
    // The choices cover a tab and a line feed, which must be escaped, and a two-byte UTF-8
    // character and 0x7F, which must pass through unchanged.
    p.addParameter(makeChoiceParam("mode", "Mo\\de", {"A\tB", "L\nF", "caf\xC3\xA9", "\x7f"}, 1));
    p.addParameter(intParam("steps", 0.0f, 8.0f, 4.0f));
    p.addParameter(boolParam("on", 1.0f));
    ParamInfo freq = floatParam("freq", 20.0f, 20000.0f, 1000.0f);
    freq.log = true;
    freq.skew = 0.5f;
    freq.decimals = 1;
    // Has no counterpart in the descriptor; the parsing test checks that no such key appears.
    freq.automatable = false;
    p.addParameter(freq);
    // 2.4 for a choice is on purpose: program values are written as declared, 2.4000001, and not
    // rounded to an index.
    p.addProgram("Init", {0.2f, 2.4f, 8.0f, 1.0f, 440.0f});
    // Two values for five parameters: the descriptor lists just these two and does not fill up the
    // rest.
    p.addProgram("Q\"", {6.9f, 0.0f});
}

const std::string kExpectedDescriptor =
    R"({"sdkTools":1,"name":"Ext","vendor":"Tests","uniqueId":1297119333,"version":3,"isInstrument":true,)"
    R"("mpe":false,"numInputs":0,"numOutputs":2,"params":[)"
    R"({"index":0,"id":"gain","name":"Gain \"big\"","unit":"dB","kind":"float","min":-12,"max":6.9000001,)"
    R"("default":0.200000003,"skew":1,"log":false,"decimals":2,"choices":[]},)"
    R"({"index":1,"id":"mode","name":"Mo\\de","unit":"","kind":"choice","min":0,"max":3,"default":1,"skew":1,)"
    R"("log":false,"decimals":2,"choices":["A\u0009B","L\u000aF","caf)"
    "\xC3\xA9"
    R"(",")"
    "\x7f"
    R"("]},)"
    R"({"index":2,"id":"steps","name":"steps","unit":"","kind":"int","min":0,"max":8,"default":4,"skew":1,)"
    R"("log":false,"decimals":0,"choices":[]},)"
    R"({"index":3,"id":"on","name":"on","unit":"","kind":"bool","min":0,"max":1,"default":1,"skew":1,)"
    R"("log":false,"decimals":2,"choices":[]},)"
    R"({"index":4,"id":"freq","name":"freq","unit":"","kind":"float","min":20,"max":20000,"default":1000,)"
    R"("skew":0.5,"log":true,"decimals":1,"choices":[]}],)"
    R"("programs":[{"name":"Init","values":[0.200000003,2.4000001,8,1,440]},{"name":"Q\"","values":[6.9000001,0]}]})";

// Returns a copy, so the result outlives the plug-in's next descriptor request, which reuses the
// storage. Without a text it returns something that is not JSON, so a caller that parses it fails
// as well.
std::string descriptorOf(Plugin& p) {
    const char* text = nullptr;
    const std::int32_t length = p.hostSdkCall(kDescriptor, &text);
    if (text == nullptr) return "<no text>";
    // A difference would mean a zero byte inside the text or a length that counts the terminator.
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(text));
    return std::string(text, static_cast<std::size_t>(length));
}

using mpc::test::whitespaceOnlyInsideStrings;

TEST(Descriptor, isBuiltExactlyPieceByPieceAndHandedOverAsTheInstancesOwnText) {
    ExtPlugin plugin;
    declareDescribedPlugin(plugin);
    const char* text = nullptr;
    const std::int32_t length = plugin.hostSdkCall(kDescriptor, &text);

    EXPECT_EQ(std::string(text), kExpectedDescriptor);
    EXPECT_EQ(static_cast<std::size_t>(length), kExpectedDescriptor.size());
    // The same address, not just equal text: the plug-in keeps ownership, so the caller must not
    // free the pointer and has to copy the text if it needs it for longer.
    EXPECT_EQ(text, plugin.lastDescriptor().c_str());
    EXPECT_TRUE(whitespaceOnlyInsideStrings(text));
    // Every request rebuilds the same text in the same storage.
    EXPECT_EQ(descriptorOf(plugin), kExpectedDescriptor);
}

// Nine significant digits are enough to tell any two floats apart, so reading a number back as
// float must give the declared value exactly, and == is the right comparison.
TEST(Descriptor, parsesAsJsonWhoseNumbersGiveBackEveryFloatBitForBit) {
    ExtPlugin plugin;
    declareDescribedPlugin(plugin);
    const json d = json::parse(descriptorOf(plugin));

    EXPECT_EQ(d.at("sdkTools"), 1);
    EXPECT_EQ(d.at("uniqueId").get<std::uint32_t>(), plugin.uniqueId);
    EXPECT_EQ(d.at("mpe"), false);
    // Has to come before the loop: operator[] on a const json checks neither key nor index, while
    // at() throws.
    ASSERT_EQ(d.at("params").size(), plugin.params().size());
    // Indexed with the numeric value of ParamKind, so the names must stand in the enum's order.
    const char* kinds[] = {"float", "int", "bool", "choice"};
    for (std::size_t i = 0; i < plugin.params().size(); ++i) {
        const ParamInfo& p = plugin.params()[i];
        const json& q = d["params"][i];
        EXPECT_EQ(q.at("index"), i);
        EXPECT_EQ(q.at("id"), p.id);
        EXPECT_EQ(q.at("name"), p.name);
        EXPECT_EQ(q.at("unit"), p.unit);
        EXPECT_EQ(q.at("kind"), kinds[static_cast<int>(p.kind)]);
        EXPECT_EQ(q.at("min").get<float>(), p.min);
        EXPECT_EQ(q.at("max").get<float>(), p.max);
        EXPECT_EQ(q.at("default").get<float>(), p.defaultValue);
        EXPECT_EQ(q.at("skew").get<float>(), p.skew);
        EXPECT_EQ(q.at("log"), p.log);
        EXPECT_EQ(q.at("decimals"), p.decimals);
        EXPECT_EQ(q.at("choices").get<std::vector<std::string>>(), p.choices);
        EXPECT_FALSE(q.contains("automatable"));
    }
    ASSERT_EQ(d.at("programs").size(), plugin.programs().size());
    for (std::size_t i = 0; i < plugin.programs().size(); ++i) {
        EXPECT_EQ(d["programs"][i].at("name"), plugin.programs()[i].name);
        EXPECT_EQ(d["programs"][i].at("values").get<std::vector<float>>(), plugin.programs()[i].values);
    }
}

struct NumberCase {
    // The float literals in the table widen to double with their rounding error: 0.2f is
    // 0.20000000298..., which gives 0.200000003, while the double 0.2 would give 0.2.
    double value;
    const char* text;
};

TEST(Descriptor, numbersAndStringsFollowTheirWrittenForms) {
    // The form follows "%.9g": 123456789 has nine digits and stays plain, 1234567890 has ten and
    // switches to an exponent. JSON has no NaN or infinity, hence null.
    const NumberCase numbers[] = {
        {0.2f, "0.200000003"},
        {6.9f, "6.9000001"},
        {0.8f, "0.800000012"},
        {1600, "1600"},
        {-12, "-12"},
        {1e-7f, "1.00000001e-07"},
        {3.4028235e38f, "3.40282347e+38"},
        {0.0, "0"},
        {-0.0, "-0"},
        {123456789, "123456789"},
        {1234567890, "1.23456789e+09"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const NumberCase& c : numbers) {
        std::string out;
        writeJsonNumber(out, c.value);
        EXPECT_EQ(out, c.text) << c.value;
        if (std::isfinite(c.value)) {
            char printed[64];
            // A second check against printf itself, which also guards the table. It needs the
            // decimal point of the "C" locale, which is what a program starts with and what
            // DecimalCommaLocale restores in TearDown.
            std::snprintf(printed, sizeof printed, "%.9g", c.value);
            EXPECT_EQ(out, printed);
        }
    }
    std::string s;
    // The length of 9 is needed because the text contains a zero byte; without it the string would
    // end after 0xFF. 0x1F is the last control character that gets escaped and 0x20 the first
    // character that does not.
    writeJsonString(s, std::string("\"\\\x01\x1f\x20\x7f\xff\0z", 9));
    EXPECT_EQ(s, std::string("\"\\\"\\\\\\u0001\\u001f \x7f\xff\\u0000z\""));
}

TEST(Descriptor, staysValidWithNullTextsAndNumbersThatAreNotFinite) {
    ExtPlugin plugin;
    // A null name or vendor must come out as an empty string, so the keys are still there for a
    // host that reads them.
    plugin.name = nullptr;
    plugin.vendor = nullptr;
    plugin.addParameter(floatParam("x", 0.0f, 1.0f, 0.5f));
    // Two values against one parameter: both must appear, each as null.
    plugin.addProgram("odd",
                      {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()});
    const std::string text = descriptorOf(plugin);
    const json d = json::parse(text);
    EXPECT_EQ(d.at("name"), "");
    EXPECT_EQ(d.at("vendor"), "");
    EXPECT_TRUE(d["programs"][0]["values"][0].is_null());
    EXPECT_TRUE(d["programs"][0]["values"][1].is_null());

    ExtPlugin empty;
    EXPECT_EQ(json::parse(descriptorOf(empty)).at("params").size(), 0u);
    // Empty lists still appear as [], and "programs" is the last key before the closing brace.
    EXPECT_NE(descriptorOf(empty).find(R"("params":[],"programs":[]})"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Under a locale whose decimal separator is a comma, "%.9g" would write 6,9
// and break the JSON. Such a locale is taken from the system when installed,
// else compiled for the test with localedef.

class DecimalCommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // The first name that is installed and really prints a comma stays active for the test
        // body.
        for (const char* name :
             {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
            if (use(name)) return;
        std::string dir = (std::filesystem::temp_directory_path() / "mpc-locale-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside dir itself, so from here on dir is the real path.
        if (::mkdtemp(dir.data()) == nullptr) GTEST_SKIP() << "no temporary folder";
        // Set only once the folder exists, so TearDown removes nothing that SetUp did not create.
        // TearDown also runs after a skip, which covers the folder when localedef fails.
        generated = dir;
        const std::string command =
            "localedef -i de_DE -f ISO-8859-1 '" + dir + "/de_DE.ISO-8859-1' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", dir.c_str(), 1);
            // The name must equal the last part of the path given to localedef, because LOCPATH
            // points to the folder that contains it.
            if (use("de_DE.ISO-8859-1")) return;
        }
        GTEST_SKIP() << "no decimal-comma locale installed and none could be generated";
    }
    void TearDown() override {
        // The locale belongs to the whole process, so leaving it set would change the number
        // output of every later test.
        std::setlocale(LC_ALL, "C");
        if (!generated.empty()) {
            ::unsetenv("LOCPATH");
            // With an error_code, remove_all reports a failure there instead of throwing out of
            // TearDown.
            std::error_code ignored;
            std::filesystem::remove_all(generated, ignored);
        }
    }
    bool use(const char* name) {
        if (std::setlocale(LC_ALL, name) == nullptr) return false;
        char printed[32];
        // A successful setlocale is not enough: what counts is that printf now writes 6,9000001.
        // Otherwise the locale goes back to "C" before the next name is tried.
        std::snprintf(printed, sizeof printed, "%.9g", 6.9f);
        if (std::string(printed) == "6,9000001") return true;
        std::setlocale(LC_ALL, "C");
        return false;
    }
    std::string generated;
};

TEST_F(DecimalCommaLocale, theDescriptorIsTheSameTextAsUnderTheCLocale) {
    ExtPlugin plugin;
    declareDescribedPlugin(plugin);
    const std::string underComma = descriptorOf(plugin);
    EXPECT_EQ(underComma, kExpectedDescriptor);
    // The parse runs while the comma locale is still active and must also yield the float 6.9
    // unchanged.
    EXPECT_EQ(json::parse(underComma).at("params").at(0).at("max").get<float>(), 6.9f);
}

// ---------------------------------------------------------------------------
// Bulk set and get.

class BulkValues : public ::testing::Test {
protected:
    void SetUp() override {
        declareDescribedPlugin(plugin);
        plugin.bindRecordingHost();
    }
    // A set record at an odd address: the host chooses where it lies.
    std::int32_t set(std::int32_t count, const std::vector<float>& plains) {
        // One byte of offset, the count, then the floats: 1 + 4 + 20 = 25 bytes for five values.
        // The block ends with the last float and the count is written as given, so a call that
        // believed a count of 6 with fewer floats behind it would read out of bounds.
        std::vector<unsigned char> block(1 + sizeof count + sizeof(float) * plains.size());
        // Copied with memcpy because the address is not aligned for an int32; the reader has to
        // cope with the same address.
        std::memcpy(block.data() + 1, &count, sizeof count);
        if (!plains.empty())
            std::memcpy(block.data() + 1 + sizeof count, plains.data(), sizeof(float) * plains.size());
        return plugin.hostSdkCall(kBulkSet, block.data() + 1);
    }
    std::vector<float> get() {
        const std::size_t n = plugin.params().size();
        // Room for n floats with 0xAB guard bytes around it: for five parameters byte 0 and bytes
        // 21 to 24. The call is given no size, so the caller must provide one float per parameter.
        std::vector<unsigned char> block(1 + sizeof(float) * (n + 1), 0xAB);
        EXPECT_EQ(plugin.hostSdkCall(kBulkGet, block.data() + 1), static_cast<std::int32_t>(n));
        EXPECT_EQ(block[0], 0xAB);
        for (std::size_t i = 1 + sizeof(float) * n; i < block.size(); ++i)
            EXPECT_EQ(block[i], 0xAB) << "past the room";
        std::vector<float> out(n);
        std::memcpy(out.data(), block.data() + 1, sizeof(float) * n);
        return out;
    }
    ExtPlugin plugin;
};

TEST_F(BulkValues, aFullSetWritesEveryCellCallsEveryHookFlagsTheStateAndTellsTheHostNothing) {
    EXPECT_EQ(set(5, {1.5f, 2.4f, 3.4f, 0.7f, 440.0f}), 5);
    const std::vector<Event> hooks = plugin.hooks();
    ASSERT_EQ(hooks.size(), 5u);
    for (std::int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(hooks[i].index, i);
        // The hook must report the value as the parameter holds it, for example 2 for the 2.4 that
        // was sent.
        EXPECT_EQ(hooks[i].number, plugin.getPlain(i));
        // Still false in the last hook, so the flag is raised only when all five values are in
        // place.
        EXPECT_FALSE(hooks[i].stateChangedAtCall);
    }
    EXPECT_TRUE(plugin.hostCalls().empty());
    EXPECT_TRUE(plugin.stateChanged.load());
    // Read back as each kind rounds it.
    const std::vector<float> back = get();
    // gain and freq pass through a normalized cell and back, which costs some rounding; the
    // stepped kinds must come back exact.
    EXPECT_NEAR(back[0], 1.5f, 1e-5f);
    EXPECT_EQ(back[1], 2.0f);
    EXPECT_EQ(back[2], 3.0f);
    EXPECT_EQ(back[3], 1.0f);
    EXPECT_NEAR(back[4], 440.0f, 0.01f);
}

TEST_F(BulkValues, valuesOutsideTheRangesAreClamped) {
    EXPECT_EQ(set(5, {-100.0f, 9.0f, 12.0f, -1.0f, 1e9f}), 5);
    // Values clamped to an end of the range must read back as exactly that end, without a
    // tolerance.
    EXPECT_EQ(get(), (std::vector<float>{-12.0f, 3.0f, 8.0f, 0.0f, 20000.0f}));
}

TEST_F(BulkValues, aRecordWithTheWrongCountOrAValueThatIsNotFiniteChangesNothing) {
    const std::vector<std::uint32_t> before = plugin.cellBits();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One value too few, one too many, zero and negative counts, then values that are not finite.
    // In {1, 1, 1, 1, nan} the bad value comes last, so the whole record has to be checked before
    // the first cell is written.
    const std::vector<std::pair<std::int32_t, std::vector<float>>> refused = {
        {4, {1, 1, 1, 1}},
        {6, {1, 1, 1, 1, 1, 1}},
        {0, {}},
        {-1, {}},
        {std::numeric_limits<std::int32_t>::min(), {}},
        {5, {1, 1, 1, 1, nan}},
        {5, {inf, 1, 1, 1, 1}},
        {5, {1, 1, -inf, 1, 1}},
    };
    for (const auto& [count, plains] : refused) {
        EXPECT_EQ(set(count, plains), 0) << count;
        EXPECT_EQ(plugin.cellBits(), before) << count;
        EXPECT_TRUE(plugin.events.empty()) << count;
        EXPECT_FALSE(plugin.stateChanged.load()) << count;
    }
}

TEST_F(BulkValues, unknownSubCommandsNullDataAndTheMpeCallDoNothing) {
    const std::vector<std::uint32_t> before = plugin.cellBits();
    // The pattern makes any write by a refused call visible, and 64 bytes are more than a
    // descriptor pointer or five floats would need.
    std::vector<unsigned char> block(64, 0x5A);
    for (const std::int32_t sub : {0, 4, -1, 100})
        EXPECT_EQ(plugin.hostSdkCall(sub, block.data()), 0) << sub;
    for (const std::int32_t sub : {kDescriptor, kBulkSet, kBulkGet})
        EXPECT_EQ(plugin.hostSdkCall(sub, nullptr), 0);
    for (const std::int32_t sub : {0, 1, 2, 3, 4, -1})
        EXPECT_EQ(plugin.mpeSettingsCall(sub, block.data()), 0);
    EXPECT_EQ(plugin.mpeSettingsCall(1, nullptr), 0);
    EXPECT_EQ(block, std::vector<unsigned char>(64, 0x5A));
    EXPECT_EQ(plugin.cellBits(), before);
    // A descriptor request without a place for the answer must not even build the text.
    EXPECT_TRUE(plugin.lastDescriptor().empty());
    EXPECT_TRUE(plugin.events.empty());
    EXPECT_FALSE(plugin.stateChanged.load());
}

// The host's side: the dispatcher's effVendorSpecific with the two indices.
TEST(VendorCallsThroughTheDispatcher, mpcsAnswersAndMpesIsRefused) {
    // Allocated with new and never deleted here: effClose at the end is the call at which a VST 2
    // instance releases itself. Neither plugin, effect nor text may be used after it.
    auto* plugin = new ExtPlugin();
    declareDescribedPlugin(*plugin);
    AEffect* effect = createEffect(plugin, nullptr);
    ASSERT_NE(effect, nullptr);

    const char* text = nullptr;
    // The four-character code travels in index, the sub-command in value and the data in ptr; the
    // result of hostSdkCall comes back as the dispatcher's own.
    const std::intptr_t length =
        effect->dispatcher(effect, effVendorSpecific, 0x4D506373, kDescriptor, &text, 0.0f);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), kExpectedDescriptor);
    EXPECT_EQ(length, static_cast<std::intptr_t>(kExpectedDescriptor.size()));

    // Exactly one float per declared parameter, which is what the bulk get fills; plains[2] is
    // then the default 4 of "steps".
    float plains[5] = {};
    EXPECT_EQ(effect->dispatcher(effect, effVendorSpecific, 0x4D506373, kBulkGet, plains, 0.0f), 5);
    EXPECT_EQ(plains[2], 4.0f);
    for (const std::intptr_t sub : {0, 1, 2, 3})
        EXPECT_EQ(effect->dispatcher(effect, effVendorSpecific, 0x4D504573, sub, plains, 0.0f), 0);
    // A code that is neither of the two calls gets 0, even with a sub-command and data that would
    // be valid for the descriptor.
    EXPECT_EQ(effect->dispatcher(effect, effVendorSpecific, 0x4D504300, kDescriptor, &text, 0.0f), 0);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

} // namespace
