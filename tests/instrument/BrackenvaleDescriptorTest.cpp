// The organ as the host platform sees it through its 'MPcs' vendor call: the
// descriptor JSON (exact opening text, valid JSON, every parameter and program)
// and the bulk set of plain values.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/instrument/OrganTestHost.h"
#include "tests/support/JsonText.h"

namespace {

// Sends vendor calls through the host's dispatcher, where the value argument picks the action: 1
// hands out the descriptor text, 2 sets the parameters in bulk and 3 reads them back. Two tests
// take the text from one helper, the first comparing it literally, the second parsing it and
// matching names against the ordinary VST queries. The last test reads the values, writes a record
// and reads again to see what changed.
constexpr VstInt32 kMPcs = 0x4D506373;
constexpr int kNumParams = 53;
constexpr int kNumPrograms = 47;

// The plug-in writes a pointer through &text and returns the length. The characters are copied
// out; a missing pointer or a length of zero or less becomes an empty string, which the tests
// reject.
std::string descriptor(organtest::OrganTestHost& host) {
    const char* text = nullptr;
    const auto length = host.dispatch(effVendorSpecific, kMPcs, 1, &text);
    if (text == nullptr || length <= 0) return {};
    return std::string(text, static_cast<std::size_t>(length));
}

TEST(BrackenvaleDescriptor, OpensWithTheOrgansIdentityAndFirstParameter) {
    organtest::OrganTestHost host;
    const std::string text = descriptor(host);
    // Compared as raw text because key order and number spelling are lost once JSON is parsed.
    // Ending on index 1 covers the first parameter's object to its closing brace.
    const std::string prefix =
        R"({"sdkTools":1,"name":"Brackenvale","vendor":"Volmark","uniqueId":1112945771,"version":1600,)"
        R"("isInstrument":true,"mpe":false,"numInputs":0,"numOutputs":2,"params":[{"index":0,"id":"db16",)"
        R"("name":"16'","unit":"","kind":"int","min":0,"max":8,"default":8,"skew":1,"log":false,)"
        R"("decimals":0,"choices":[]},{"index":1,")";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_NE(text.find(R"({"index":11,"id":"vib_type","name":"Vib Type","unit":"","kind":"choice",)"
                        R"("min":0,"max":5,"default":5,"skew":1,"log":false,"decimals":2,)"
                        R"("choices":["V1","C1","V2","C2","V3","C3"]})"),
              std::string::npos);
}

TEST(BrackenvaleDescriptor, IsCompactValidJsonWithEveryParameterAndProgram) {
    organtest::OrganTestHost host;
    const std::string text = descriptor(host);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(mpc::test::whitespaceOnlyInsideStrings(text));
    // A shorter text would make size() - 4 wrap around and substr throw.
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "]}]}");

    const auto json = nlohmann::json::parse(text); // throws on invalid JSON
    ASSERT_EQ(json.at("params").size(), static_cast<std::size_t>(kNumParams));
    ASSERT_EQ(json.at("programs").size(), static_cast<std::size_t>(kNumPrograms));
    for (int i = 0; i < kNumParams; ++i) {
        const auto& p = json["params"][i];
        EXPECT_EQ(p.at("index").get<int>(), i);
        char name[64] = {};
        host.dispatch(effGetParamName, i, 0, name);
        EXPECT_EQ(p.at("name").get<std::string>(), name) << "parameter " << i;
    }
    for (int i = 0; i < kNumPrograms; ++i) {
        const auto& program = json["programs"][i];
        EXPECT_EQ(program.at("values").size(), static_cast<std::size_t>(kNumParams)) << "program " << i;
        char name[64] = {};
        host.dispatch(effGetProgramNameIndexed, i, 0, name);
        EXPECT_EQ(program.at("name").get<std::string>(), name) << "program " << i;
    }
}

// The count, then one plain float per parameter: 4 + 53 * 4 = 216 bytes.
struct BulkRecord {
    std::int32_t count;
    float values[kNumParams];
};

TEST(BrackenvaleDescriptor, BulkSetNeedsEveryParameterAndTellsTheHostNothing) {
    organtest::OrganTestHost host;
    std::vector<float> before(kNumParams);
    ASSERT_EQ(host.dispatch(effVendorSpecific, kMPcs, 3, before.data()), kNumParams);

    BulkRecord record{};
    for (int i = 0; i < kNumParams; ++i)
        record.values[i] = before[static_cast<std::size_t>(i)];
    record.values[0] = 3.0f; // 16' drawbar down to 3

    // The record already holds the new drawbar value, so a count of 52 must leave even that one
    // untouched.
    record.count = kNumParams - 1;
    EXPECT_EQ(host.dispatch(effVendorSpecific, kMPcs, 2, &record), 0);
    std::vector<float> after(kNumParams);
    host.dispatch(effVendorSpecific, kMPcs, 3, after.data());
    EXPECT_EQ(after, before);

    record.count = kNumParams;
    EXPECT_EQ(host.dispatch(effVendorSpecific, kMPcs, 2, &record), kNumParams);
    host.dispatch(effVendorSpecific, kMPcs, 3, after.data());
    EXPECT_FLOAT_EQ(after[0], 3.0f);
    // The host made this change itself, so nothing may come back to it as automation or a display
    // update.
    EXPECT_TRUE(host.automations.empty());
    EXPECT_EQ(host.displayUpdates, 0);
}

} // namespace
