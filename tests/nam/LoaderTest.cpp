// The ".nam" reader refuses every malformed or hostile file with a
// LoadError (never a crash, a hang or an unbounded allocation), and accepts
// the spellings the format allows.
#include "NamTestSupport.h"

#include "nam/DSP.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// A valid small WaveNet (one array, two layers) whose parts the cases
// below replace: 4 channels, kernel 2, 1 condition channel, head size 1.
std::string wavenet(const std::string& arrayExtra = "", const std::string& weights = "",
                    const std::string& top = "\"version\": \"0.7.0\", \"sample_rate\": 48000") {
    // rechannel 4; per layer conv 4*4*2+4 = 36, mixin 4, layer1x1 16+4 = 20
    // -> 60; head 4 + 1 bias; head scale 1: 4 + 120 + 5 + 1 = 130.
    std::string w = weights;
    // An empty argument selects the default list, so a case cannot ask this helper for a file
    // without weights. The defaults cycle through seven values from -0.03 to 0.03: i = 0 gives
    // -0.03, i = 3 gives 0 and i = 6 gives 0.03.
    if (w.empty())
        for (int i = 0; i < 130; ++i)
            w += (i ? "," : "") + std::to_string((i % 7 - 3) * 0.01);
    // The extra text lands inside the layer object after its last member, so it has to begin with
    // a comma. Naming a key that is already there, such as "activation", leaves the key in the
    // object twice, with the case's value second.
    return "{" + top +
           ", \"architecture\": \"WaveNet\", \"config\": {\"layers\": [{\"input_size\": 1, "
           "\"condition_size\": 1, \"channels\": 4, \"kernel_size\": 2, \"dilations\": [1, 2], "
           "\"activation\": \"Tanh\", \"head_size\": 1, \"head_bias\": true" +
           arrayExtra + "}], \"head_scale\": 0.02}, \"weights\": [" + w + "]}";
}

// With a receptive field of 3 and no bias the filter takes exactly three weights: "1, 2, 3" fits,
// while "1, 2" and "1, 2, 3, 4" are each off by one. Cases that test some other part therefore
// pass three.
std::string linear(const std::string& configExtra, const std::string& weights,
                   const std::string& top = "\"version\": \"0.5.4\"") {
    // The top text replaces the version member as a whole, so a caller that wants only a sample
    // rate added must repeat the version. Leaving it out is how the missing_version case is made.
    return "{" + top +
           ", \"architecture\": \"Linear\", \"config\": {\"receptive_field\": 3, \"bias\": false" +
           configExtra + "}, \"weights\": [" + weights + "]}";
}

// Takes the whole path through the file system, because get_dsp is given a path and not the text.
std::unique_ptr<nam::DSP> load(const std::string& text) {
    // The temporary file's name ends in the name given here, so the path keeps its .nam extension.
    // The file exists only until this function is left, by return or by exception, so the returned
    // model has to work without it.
    namtest::TempFile f("model.nam", text);
    return nam::get_dsp(f.path());
}

// One file to refuse. The name becomes part of the test's name, so it must be unique within the
// list and use only letters, digits and underscores.
struct Refused {
    const char* name;
    // Owned by the case, since many of the texts are put together at run time.
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. It keeps the text
// out of the output, which for the deepest nesting is 200000 characters.
void PrintTo(const Refused& r, std::ostream* os) {
    *os << r.name;
}

class RefusedModelFile : public ::testing::TestWithParam<Refused> {};

// An exception of another type fails the case just as a successful load does. The check does not
// tell which rule refused the file, so a new case should be valid in every respect but the one it
// is about.
TEST_P(RefusedModelFile, IsRefusedWithALoadError) {
    EXPECT_THROW(load(GetParam().text), nam::LoadError);
}

// Depth 2 gives "[[]]": the brackets balance, so the text is well-formed JSON whose root is an
// array. What matters is that the reader comes back with an error at all, as one that recursed
// without a limit could use up the stack.
std::string deepNesting(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Several cases sit just past a limit: 7999 and 768001 for the sample rate, 0.4.9 and 0.8.0 for
// the version. 1e39 fits a double but not a float, whose largest value is about 3.4e38, and 1e400
// fits neither. The LSTM with the excessive rate has its full 16 weights (8 matrix entries, 4
// biases, 2 initial states, 1 head weight and 1 head bias), so its count gives no reason to refuse
// it.
INSTANTIATE_TEST_SUITE_P(
    Loader, RefusedModelFile,
    ::testing::Values(
        Refused{"empty", ""}, Refused{"not_json", "this is not JSON"},
        Refused{"truncated", wavenet().substr(0, wavenet().size() / 2)},
        Refused{"root_not_object", "[1, 2, 3]"}, Refused{"nan_literal", linear("", "1, NaN, 2")},
        Refused{"trailing_comma", linear("", "1, 2, 3,")}, Refused{"deep_nesting", deepNesting(100000)},
        Refused{"missing_version", linear("", "1, 2, 3", "\"sample_rate\": 48000")},
        Refused{"version_not_string", linear("", "1, 2, 3", "\"version\": 0.5")},
        Refused{"version_two_parts", linear("", "1, 2, 3", "\"version\": \"0.5\"")},
        Refused{"version_prefixed", linear("", "1, 2, 3", "\"version\": \"v0.6.0\"")},
        Refused{"version_suffixed", linear("", "1, 2, 3", "\"version\": \"0.6.0-rc1\"")},
        Refused{"version_space", linear("", "1, 2, 3", "\"version\": \" 0.7.0\"")},
        Refused{"version_too_old", linear("", "1, 2, 3", "\"version\": \"0.4.9\"")},
        Refused{"version_minor_too_new", linear("", "1, 2, 3", "\"version\": \"0.8.0\"")},
        Refused{"version_major", linear("", "1, 2, 3", "\"version\": \"1.0.0\"")},
        Refused{"version_component_overflow", linear("", "1, 2, 3", "\"version\": \"0.5.99999999999\"")},
        Refused{
            "unknown_architecture",
            "{\"version\": \"0.5.0\", \"architecture\": \"Transformer\", \"config\": {}, \"weights\": []}"},
        Refused{"architecture_wrong_case",
                "{\"version\": \"0.5.0\", \"architecture\": \"linear\", \"config\": {\"receptive_field\": 1, "
                "\"bias\": false}, \"weights\": [1]}"},
        Refused{"missing_weights", "{\"version\": \"0.5.0\", \"architecture\": \"Linear\", \"config\": "
                                   "{\"receptive_field\": 1, \"bias\": false}}"},
        Refused{"missing_config", "{\"version\": \"0.5.0\", \"architecture\": \"Linear\", \"weights\": [1]}"},
        Refused{"linear_too_few_weights", linear("", "1, 2")},
        Refused{"linear_too_many_weights", linear("", "1, 2, 3, 4")},
        Refused{"weight_not_a_number", linear("", "1, \"2\", 3")},
        Refused{"weight_null", linear("", "1, null, 3")},
        Refused{"weight_beyond_float", linear("", "1, 1e39, 3")},
        Refused{"weight_beyond_double", linear("", "1, 1e400, 3")},
        Refused{"sample_rate_string",
                linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"sample_rate\": \"48000\"")},
        Refused{"sample_rate_null", linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"sample_rate\": null")},
        Refused{"sample_rate_beyond_any_audio_rate",
                linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"sample_rate\": 1e12")},
        Refused{"sample_rate_beyond_double", linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"sample_rate\": 1e400")},
        Refused{"sample_rate_above_768k", linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"sample_rate\": 768001")},
        Refused{"sample_rate_below_8k", linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"sample_rate\": 7999")},
        Refused{"sample_rate_zero", linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"sample_rate\": 0")},
        Refused{"sample_rate_negative", linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"sample_rate\": -1")},
        Refused{"lstm_sample_rate_beyond_any_audio_rate",
                "{\"version\": \"0.5.4\", \"architecture\": \"LSTM\", \"sample_rate\": 1e12, \"config\": "
                "{\"num_layers\": 1, \"input_size\": 1, \"hidden_size\": 1}, \"weights\": [1, 1, 1, 1, 1, 1, 1, 1, "
                "1, 1, 1, 1, 1, 1, 1, 1]}"},
        Refused{"loudness_not_number",
                linear("", "1, 2, 3", "\"version\": \"0.5.4\", \"metadata\": {\"loudness\": \"loud\"}")},
        Refused{"linear_unknown_implementation", linear(", \"implementation\": \"magic\"", "1, 2, 3")},
        Refused{
            "negative_receptive_field",
            "{\"version\": \"0.5.0\", \"architecture\": \"Linear\", \"config\": {\"receptive_field\": -3, "
            "\"bias\": false}, \"weights\": []}"},
        Refused{"wavenet_too_few_weights", wavenet("", "0.1, 0.2")},
        Refused{"wavenet_unknown_activation", wavenet(", \"activation\": \"tanh\"")},
        Refused{"wavenet_unknown_gating", wavenet(", \"gating_mode\": \"sometimes\"")},
        Refused{"wavenet_both_kernel_keys", wavenet(", \"kernel_sizes\": [2, 2]")},
        Refused{"wavenet_negative_channels", wavenet(", \"bottleneck\": -4")},
        Refused{"wavenet_absurd_channels", wavenet(", \"bottleneck\": 1000000000")},
        Refused{"wavenet_absurd_dilation", wavenet(", \"dilations\": [1, 1073741824]")},
        Refused{"wavenet_absurd_receptive_field",
                wavenet(", \"dilations\": [1000000, 1000000], \"kernel_size\": 3")},
        Refused{"wavenet_grouped_head1x1_too_wide_to_expand",
                [] {
                    // Few weights (one per group), but a dense 16384^2 matrix.
                    std::string w;
                    // The count is what this shape needs. With B = 16384: rechannel 1, conv 2B,
                    // mixin B, layer1x1 B + 1, head1x1 2B, head B + 1 and head scale 1, together
                    // 7B + 4 = 114692. A change to the shape below must change this number too, or
                    // the file would be refused for its weight count instead.
                    for (int i = 0; i < 114692; ++i)
                        w += i ? ",0" : "0";
                    // Expanded, the head1x1 matrix would have 268435456 entries, which is 1 GiB as
                    // 32-bit floats, from a file of roughly 230 kB. The refusal has to come from
                    // the size the shape implies, as neither the file's length nor its weight
                    // count gives it away.
                    return "{\"version\": \"0.7.0\", \"architecture\": \"WaveNet\", \"config\": {\"layers\": "
                           "[{\"input_size\": 1, \"condition_size\": 1, \"channels\": 1, \"bottleneck\": 16384, "
                           "\"kernel_size\": 1, \"dilations\": [1], \"activation\": \"ReLU\", "
                           "\"head1x1\": {\"active\": true, \"out_channels\": 16384, \"groups\": 16384}, "
                           "\"head_size\": 1, \"head_bias\": true}], \"head_scale\": 1}, \"weights\": [" +
                           w + "]}";
                }()},
        Refused{"wavenet_groups_do_not_divide", wavenet(", \"groups_input\": 3")},
        Refused{"wavenet_unknown_slimming", wavenet(", \"slimmable\": {\"method\": \"prune\"}")},
        Refused{"wavenet_head1x1_film_without_head1x1",
                wavenet(", \"head1x1_post_film\": {\"active\": true}")},
        Refused{"wavenet_missing_head_scale",
                "{\"version\": \"0.7.0\", \"architecture\": \"WaveNet\", \"config\": {\"layers\": []}, "
                "\"weights\": []}"},
        Refused{"lstm_input_size_not_in_channels",
                "{\"version\": \"0.5.0\", \"architecture\": \"LSTM\", \"config\": {\"num_layers\": 1, "
                "\"input_size\": 2, \"hidden_size\": 1}, \"weights\": [" +
                    std::string("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0") + "]}"},
        Refused{"convnet_weight_count",
                "{\"version\": \"0.5.0\", \"architecture\": \"ConvNet\", \"config\": {\"channels\": 2, "
                "\"dilations\": [1], \"batchnorm\": false, \"activation\": \"ReLU\"}, \"weights\": [1, 2]}"},
        Refused{"container_empty", "{\"version\": \"0.7.0\", \"architecture\": \"SlimmableContainer\", "
                                   "\"config\": {\"submodels\": []}, \"weights\": []}"},
        Refused{
            "container_last_below_one",
            "{\"version\": \"0.7.0\", \"architecture\": \"SlimmableContainer\", \"config\": {\"submodels\": "
            "[{\"max_value\": 0.5, \"model\": " +
                linear("", "1, 2, 3") + "}]}, \"weights\": []}"},
        Refused{
            "container_not_increasing",
            "{\"version\": \"0.7.0\", \"architecture\": \"SlimmableContainer\", \"config\": {\"submodels\": "
            "[{\"max_value\": 2, \"model\": " +
                linear("", "1, 2, 3") + "}, {\"max_value\": 1, \"model\": " + linear("", "1, 2, 3") +
                "}]}, \"weights\": []}"},
        Refused{
            "container_bad_submodel",
            "{\"version\": \"0.7.0\", \"architecture\": \"SlimmableContainer\", \"config\": {\"submodels\": "
            "[{\"max_value\": 1, \"model\": " +
                linear("", "1, 2") + "}]}, \"weights\": []}"},
        Refused{"condition_model_wrong_width",
                wavenet(", \"condition_size\": 2", "", "\"version\": \"0.7.0\", \"sample_rate\": 48000")}),
    [](const ::testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

// A loader that blocked on the pipe would hang this test, not fail an expectation.
TEST(Loader, UnreadableFilesAreALoadErrorAndAPipeNeverBlocks) {
    EXPECT_THROW(nam::get_dsp("/nonexistent/folder/model.nam"), nam::LoadError);
    EXPECT_THROW(nam::get_dsp("/nonexistent/folder/cab.WAV"), nam::LoadError);
    // On Linux a directory can be opened for reading and only the read fails, so checking the open
    // alone would not catch this one.
    EXPECT_THROW(nam::get_dsp(std::filesystem::temp_directory_path()), nam::LoadError);
    // Both extensions are tried, so that neither kind of file is opened in a way that blocks.
    for (const char* name : {"pipe.nam", "pipe.wav"}) {
        // The process id keeps test runs that go on side by side from using the same pipe, and the
        // name comes last so that the extension survives.
        const auto fifo =
            std::filesystem::temp_directory_path() / ("namtest_" + std::to_string(::getpid()) + name);
        // This must stop the test on failure: without a pipe the next line would throw for a
        // missing file and pass for the wrong reason.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_THROW(nam::get_dsp(fifo), nam::LoadError); // opening it for reading would wait for a writer
        // Reached even when the expectation above fails, since EXPECT_THROW does not leave the
        // test. A pipe left behind would make a later mkfifo on the same path fail.
        std::filesystem::remove(fifo);
    }
}

TEST(Loader, AcceptsTheVersionSpellingsAndNumberFormsTheFormatAllows) {
    // The components count as numbers, not as text: "00.07.00" passes as 0.7.0 does, and 12 is a
    // valid last part. That last part does not set the upper limit, as 0.7.9 loads while the
    // refused list has 0.8.0.
    for (const char* v : {"0.5.0", "0.7.0", "0.7.9", "00.07.00", "0.6.12"})
        EXPECT_NO_THROW(load(linear("", "1, 2, 3", std::string("\"version\": \"") + v + "\""))) << v;
    // The implementation's name is accepted in mixed case, unlike the architecture's, where
    // "linear" is refused. An unknown name such as "magic" is still an error.
    EXPECT_NO_THROW(load(linear(", \"implementation\": \"Partitioned-FFT\"", "1, 0, -1")));
    // Metadata that is no object at all is tolerated, whereas a loudness of the wrong type inside
    // a proper object is refused.
    EXPECT_NO_THROW(load(linear("", "1, 2, 3", "\"version\": \"0.5.0\", \"metadata\": \"not an object\"")));
    // A bare false is accepted in place of an object with an "active" member.
    EXPECT_NO_THROW(load(wavenet(", \"conv_pre_film\": false")));
}

TEST(Loader, ReportsRateLoudnessAndLevelsAsTheFileStatesThem) {
    auto m =
        load(linear("", "1, 2, 3",
                    "\"version\": \"0.5.4\", \"sample_rate\": 44100, \"metadata\": {\"loudness\": -20.25, "
                    "\"input_level_dbu\": 18.3, \"output_level_dbu\": null}"));
    // Exact comparison is fine here and for the loudness, since 44100 and -20.25 both have exact
    // binary forms.
    EXPECT_EQ(m->GetExpectedSampleRate(), 44100.0);
    ASSERT_TRUE(m->HasLoudness());
    EXPECT_EQ(m->GetLoudness(), -20.25);
    ASSERT_TRUE(m->HasInputLevel());
    // 18.3 has no exact binary form: the float nearest to it is about 18.2999992, so comparing
    // with the double 18.3 would fail.
    EXPECT_EQ(m->GetInputLevel(), static_cast<double>(18.3f)); // kept in binary32
    // A null level counts as not stated. A null sample rate, in contrast, makes the whole file
    // invalid.
    EXPECT_FALSE(m->HasOutputLevel());
    auto unknown = load(linear("", "1, 2, 3"));
    // -1 stands for a rate the file does not give. It cannot be mistaken for a stated one, as
    // negative rates are refused on loading.
    EXPECT_EQ(unknown->GetExpectedSampleRate(), -1.0);
    EXPECT_FALSE(unknown->HasLoudness());
}

TEST(Loader, LoadingRunsNoProcessingAndResetPrewarms) {
    // A Linear filter keeps no prewarm, so its first output is the first tap
    // times the first input, whatever Reset did.
    auto m = load(linear("", "0.5, 0.25, 0.125"));
    m->Reset(48000.0, 8);
    // A single 1 followed by zeros makes the filter put out its own weights, one per frame.
    double in[4] = {1.0, 0.0, 0.0, 0.0}, out[4] = {};
    double* ip = in;
    double* op = out;
    // process takes an array of channel pointers for each direction. With one channel the address
    // of a single pointer serves as that array.
    m->process(&ip, &op, 4);
    // The first weight applies to the newest sample, so the weights appear in file order, and the
    // fourth frame is 0 because the filter has only three. They are powers of two, which makes
    // exact comparison possible.
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[1], 0.25);
    EXPECT_EQ(out[2], 0.125);
    EXPECT_EQ(out[3], 0.0);
}

} // namespace
