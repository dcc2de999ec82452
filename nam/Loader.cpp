/*
 * Turns a path or a JSON text into a model and throws LoadError for input it rejects. get_dsp
 * sends .wav files to Linear and other files through loadModelText to loadObject, which checks the
 * version, reads the common info and hands the config to the builder for the named architecture.
 * Builders that use weights bound the settings first and match the weight count before
 * constructing anything. Containers and condition models go back through loadObject at depth + 1,
 * so nested models meet the same checks. The fast-tanh flag is shared by all loads.
 */
#include "nam/Loader.h"

#include "nam/ConvNet.h"
#include "nam/FastTanhSwitch.h"
#include "nam/Linear.h"
#include "nam/Lstm.h"
#include "nam/SlimmableContainer.h"
#include "nam/SlimmableWaveNet.h"
#include "nam/WavFile.h"
#include "nam/WaveNet.h"
#include "nam/WeightCursor.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace nam {

namespace {

using Json = nlohmann::json;

// Read in parseActivation, so a change affects activations parsed afterwards, while an Activation
// already built keeps its kind. Relaxed ordering is enough because no other data is published
// through the flag.
std::atomic<bool> gFastTanh{false};

// Bounds that keep a hostile file from costing unbounded memory or time;
// every shipped model is orders of magnitude below them.
constexpr std::int64_t kMaxDim = 1 << 14; // channels, sizes, taps
constexpr std::int64_t kMaxDilation = 1 << 20;
constexpr std::int64_t kMaxPrewarm = 1 << 21; // samples
// 33,554,432 floats, or 128 MiB at four bytes each. It is also the largest upper bound passed to
// asInt, so the results there fit in int.
constexpr std::int64_t kMaxFloats = 1 << 25;  // weights and histories
// The top model has depth 0. A model at depth 8 may still load, but not with a condition model or
// submodels of its own.
constexpr int kMaxNesting = 8;                // condition models, containers
constexpr int kMaxJsonDepth = 64;

// Being noreturn lets parseActivation and parseGating end in a call to it without a return value,
// and lets callers use what they looked up straight after the check.
[[noreturn]] void fail(const std::string& what) {
    throw LoadError(what);
}

// The reference points into the parsed document and is valid no longer than that. A null value
// counts as present, so refusing it is left to the caller. On a value that is not an object, find
// gives end and the key is reported as missing.
const Json& need(const Json& o, const char* key, const char* where) {
    auto it = o.find(key);
    if (it == o.end()) fail(std::string(where) + ": missing \"" + key + "\"");
    return *it;
}

const Json* find(const Json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

int asInt(const Json& v, const char* key, std::int64_t lo, std::int64_t hi) {
    double d = 0.0;
    if (v.is_number_integer())
        d = static_cast<double>(v.get<std::int64_t>());
    else if (v.is_number_unsigned())
        d = static_cast<double>(v.get<std::uint64_t>());
    else if (v.is_number_float())
        d = v.get<double>();
    else
        fail(std::string("\"") + key + "\" must be an integer");
    // The floor test takes 3.0 as 3, refuses 3.5 and also catches NaN, which is unequal to itself.
    // The range is tested on the double because casting an out-of-range double to int is
    // undefined.
    if (!(d == std::floor(d)) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
        fail(std::string("\"") + key + "\" out of range");
    return static_cast<int>(d);
}

int getInt(const Json& o, const char* key, std::int64_t lo, std::int64_t hi, const char* where) {
    return asInt(need(o, key, where), key, lo, hi);
}

// The last argument selects the overload: an int is a default, a string names the place for the
// missing-key message. An absent or null key gives def, which is not range-checked here, so
// callers must pass one that is in range, such as a.channels for the bottleneck.
int getInt(const Json& o, const char* key, std::int64_t lo, std::int64_t hi, int def) {
    const Json* v = find(o, key);
    return v && !v->is_null() ? asInt(*v, key, lo, hi) : def;
}

bool getBool(const Json& o, const char* key, const char* where) {
    const Json& v = need(o, key, where);
    if (!v.is_boolean()) fail(std::string("\"") + key + "\" must be true or false");
    return v.get<bool>();
}

// A string literal as the last argument still picks the required form above, because its
// conversion to a pointer ranks ahead of one to bool.
bool getBool(const Json& o, const char* key, bool def) {
    const Json* v = find(o, key);
    if (!v || v->is_null()) return def;
    if (!v->is_boolean()) fail(std::string("\"") + key + "\" must be true or false");
    return v->get<bool>();
}

double getNumber(const Json& v, const char* key) {
    if (!v.is_number()) fail(std::string("\"") + key + "\" must be a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(std::string("\"") + key + "\" must be finite");
    return d;
}

// An empty list passes; callers that need an entry test for it themselves, as buildConvNet does.
// The length is capped before anything is copied.
std::vector<int> getIntList(const Json& v, const char* key, std::int64_t lo, std::int64_t hi) {
    if (!v.is_array()) fail(std::string("\"") + key + "\" must be a list");
    if (static_cast<std::int64_t>(v.size()) > kMaxDim) fail(std::string("\"") + key + "\" is too long");
    std::vector<int> r;
    for (const auto& e : v)
        r.push_back(asInt(e, key, lo, hi));
    return r;
}

// Reads three dot-separated decimal numbers in one pass. "0.5.4" ends with parts 0, 5, 4 and idx
// 2. "0.5" ends at idx 1 and "0..4" meets a dot with no digits before it, so both are malformed.
void checkVersion(const Json& root) {
    const Json& v = need(root, "version", "model");
    if (!v.is_string()) fail("\"version\" must be a string");
    const std::string s = v.get<std::string>();
    long long part[3] = {0, 0, 0};
    int idx = 0;
    std::size_t digits = 0;
    for (char ch : s) {
        if (ch == '.') {
            // A third dot throws here, before a digit could be stored past part[2].
            if (digits == 0 || ++idx > 2) fail("malformed version \"" + s + "\"");
            digits = 0;
        } else if (ch >= '0' && ch <= '9') {
            part[idx] = part[idx] * 10 + (ch - '0');
            // Tested after each digit, so the value entering the next multiplication is at most
            // INT_MAX and ten times that plus nine fits in long long, however many digits follow.
            if (part[idx] > INT_MAX) fail("malformed version \"" + s + "\"");
            ++digits;
        } else {
            fail("malformed version \"" + s + "\"");
        }
    }
    if (idx != 2 || digits == 0) fail("malformed version \"" + s + "\"");
    const bool tooOld = part[0] == 0 && (part[1] < 5);
    // The parts compare as numbers, so 0.10.0 is refused for its minor part 10. The third part is
    // not restricted.
    if (tooOld || part[0] > 0 || part[1] > 7)
        fail("unsupported model version " + s + " (this engine reads 0.5.0 to 0.7.x)");
}

Activation parseActivation(const Json& v) {
    std::string name;
    const Json* obj = nullptr;
    if (v.is_string()) {
        name = v.get<std::string>();
    } else if (v.is_object()) {
        const Json& t = need(v, "type", "activation");
        if (!t.is_string()) fail("activation \"type\" must be a string");
        name = t.get<std::string>();
        obj = &v;
    } else {
        fail("activation must be a name or an object");
    }
    // For a bare name obj is null, so each parameter takes its default. An absent or null key in
    // the object form does the same.
    auto param = [&](const char* key, double def) -> float {
        const Json* p = obj ? find(*obj, key) : nullptr;
        return static_cast<float>(p && !p->is_null() ? getNumber(*p, key) : def);
    };
    using K = Activation::Kind;
    // Tanh follows the global switch at the moment of parsing; Fasttanh selects the fast form
    // whatever the switch says.
    if (name == "Tanh") return Activation(fastTanhEnabled() ? K::FastTanh : K::Tanh);
    if (name == "Fasttanh") return Activation(K::FastTanh);
    if (name == "Hardtanh") return Activation(K::Hardtanh);
    if (name == "ReLU") return Activation(K::ReLU);
    if (name == "LeakyReLU") return Activation::leakyReLU(param("negative_slope", 0.01));
    if (name == "PReLU") {
        std::vector<float> slopes;
        const Json* list = obj ? find(*obj, "negative_slopes") : nullptr;
        // A list takes precedence over the single negative_slope. Without a list the one slope
        // becomes a vector of length 1, so prelu gets at least one slope either way.
        if (list && !list->is_null()) {
            if (!list->is_array() || list->empty() || list->size() > static_cast<std::size_t>(kMaxDim))
                fail("\"negative_slopes\" must be a non-empty list");
            for (const auto& e : *list)
                slopes.push_back(static_cast<float>(getNumber(e, "negative_slopes")));
        } else {
            slopes.push_back(param("negative_slope", 0.01));
        }
        return Activation::prelu(std::move(slopes));
    }
    if (name == "Sigmoid") return Activation(K::Sigmoid);
    if (name == "SiLU") return Activation(K::SiLU);
    if (name == "Hardswish") return Activation(K::Hardswish);
    if (name == "LeakyHardtanh" || name == "LeakyHardTanh")
        return Activation::leakyHardtanh(param("min_val", -1.0), param("max_val", 1.0),
                                         param("min_slope", 0.01), param("max_slope", 0.01));
    if (name == "Softsign") return Activation(K::Softsign);
    fail("unknown activation \"" + name + "\"");
}

std::vector<float> readWeights(const Json& root) {
    const Json& w = need(root, "weights", "model");
    if (!w.is_array()) fail("\"weights\" must be a list of numbers");
    std::vector<float> r;
    r.reserve(w.size());
    for (const auto& e : w) {
        if (!e.is_number()) fail("\"weights\" must be a list of numbers");
        // Narrowing comes before the test on purpose: 1e39 is finite as a double but lies beyond
        // the largest float, about 3.4e38, so it turns infinite and is refused.
        const float f = static_cast<float>(e.get<double>());
        if (!std::isfinite(f)) fail("model file holds non-finite weights");
        r.push_back(f);
    }
    return r;
}

// Must run before the weights are indexed or walked: w[r] in buildLinear and the WeightCursor in
// buildWaveNet rely on the exact count. Surplus weights are refused as well as missing ones.
void checkCount(std::int64_t expected, std::size_t actual) {
    if (expected != static_cast<std::int64_t>(actual))
        fail("weight count " + std::to_string(actual) + " does not match the configuration (" +
             std::to_string(expected) + " expected)");
}

using Common = ModelInfo;

Common readCommon(const Json& root) {
    Common c;
    if (const Json* sr = find(root, "sample_rate")) {
        c.sampleRate = getNumber(*sr, "sample_rate");
        checkSampleRate(c.sampleRate, "\"sample_rate\"");
    }
    const Json* md = find(root, "metadata");
    if (md && md->is_object()) {
        // The flag is set after getNumber has returned, so a true flag means a finite number was
        // read. An absent or null entry leaves both the flag and the value as they were.
        auto opt = [&](const char* key, bool& has, double& val) {
            const Json* v = find(*md, key);
            if (!v || v->is_null()) return;
            val = getNumber(*v, key);
            has = true;
        };
        opt("loudness", c.hasLoudness, c.loudness);
        opt("input_level_dbu", c.hasIn, c.inLevel);
        opt("output_level_dbu", c.hasOut, c.outLevel);
        // Levels are kept in binary32, as the format's reference does. The
        // narrowing goes through a volatile: GCC 12 at -O2 drops a plain
        // double -> float -> double round trip here.
        volatile float in = static_cast<float>(c.inLevel), out = static_cast<float>(c.outLevel);
        c.inLevel = in;
        c.outLevel = out;
    }
    return c;
}

std::unique_ptr<Model> loadObject(const Json& root, int depth);

// ---- Linear ---------------------------------------------------------------

std::unique_ptr<Model> buildLinear(const Json& cfg, const Json& root) {
    const int r = getInt(cfg, "receptive_field", 1, kMaxFloats, "Linear");
    const bool bias = getBool(cfg, "bias", "Linear");
    const int in = getInt(cfg, "in_channels", 1, kMaxDim, 1);
    const int out = getInt(cfg, "out_channels", 1, kMaxDim, 1);
    // The name is checked and then dropped: the same Linear is built for each accepted spelling.
    // Lower-casing first makes "FFT" and "fft" equal.
    if (const Json* impl = find(cfg, "implementation"); impl && !impl->is_null()) {
        if (!impl->is_string()) fail("\"implementation\" must be a string");
        std::string s = impl->get<std::string>();
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (s != "auto" && s != "direct" && s != "legacy" && s != "old" && s != "fft" &&
            s != "partitioned_fft" && s != "partitioned-fft")
            fail("unknown Linear implementation \"" + s + "\"");
    }
    // The file holds one set of taps, but Linear stores a copy per filtered channel, so the limit
    // applies to the product. One million taps with 40 inputs and 40 outputs would make 40 million
    // floats, which is too many.
    if (static_cast<std::int64_t>(r) * std::min(in, out) > kMaxFloats) fail("Linear model too large");
    const auto w = readWeights(root);
    // With r = 4 and a bias the file must hold 5 weights: w[0] to w[3] become the taps and w[4]
    // the bias.
    checkCount(static_cast<std::int64_t>(r) + (bias ? 1 : 0), w.size());
    const std::vector<float> taps(w.begin(), w.begin() + r);
    return std::make_unique<Linear>(taps, bias, bias ? w[static_cast<std::size_t>(r)] : 0.0f, in, out);
}

// ---- ConvNet --------------------------------------------------------------

std::unique_ptr<Model> buildConvNet(const Json& cfg, const Json& root) {
    ConvNetConfig c;
    c.channels = getInt(cfg, "channels", 1, kMaxDim, "ConvNet");
    c.dilations = getIntList(need(cfg, "dilations", "ConvNet"), "dilations", 1, kMaxDilation);
    if (c.dilations.empty()) fail("ConvNet needs at least one block");
    c.batchnorm = getBool(cfg, "batchnorm", "ConvNet");
    c.activation = parseActivation(need(cfg, "activation", "ConvNet"));
    c.groups = getInt(cfg, "groups", 1, kMaxDim, 1);
    c.inChannels = getInt(cfg, "in_channels", 1, kMaxDim, 1);
    c.outChannels = getInt(cfg, "out_channels", 1, kMaxDim, 1);
    // getInt has already kept groups at 1 or above, so neither remainder divides by zero.
    if (c.channels % c.groups != 0 || c.inChannels % c.groups != 0)
        fail("ConvNet groups must divide the channel counts");
    std::int64_t floats = 0, prewarm = 1;
    for (int d : c.dilations) {
        // For 16 channels and a dilation of 512 this adds 16 * (32 + 512 + 512) = 16,896 floats.
        // Dilations below 256 count as 256 in the first of the two dilation terms. Testing the
        // totals inside the loop ends it at the first block that goes over, before the weights are
        // read.
        floats +=
            static_cast<std::int64_t>(c.channels) * (2 * c.channels + std::max<std::int64_t>(d, 256) + d);
        prewarm += d;
        if (floats > kMaxFloats || prewarm > kMaxPrewarm) fail("ConvNet model too large");
    }
    const auto w = readWeights(root);
    checkCount(c.weightCount(), w.size());
    return std::make_unique<ConvNet>(c, w);
}

// ---- LSTM -----------------------------------------------------------------

std::unique_ptr<Model> buildLstm(const Json& cfg, const Json& root) {
    LstmConfig c;
    // Zero layers is accepted here, while the sizes below start at 1.
    c.numLayers = getInt(cfg, "num_layers", 0, kMaxDim, "LSTM");
    c.inputSize = getInt(cfg, "input_size", 1, kMaxDim, "LSTM");
    c.hiddenSize = getInt(cfg, "hidden_size", 1, kMaxDim, "LSTM");
    c.inChannels = getInt(cfg, "in_channels", 1, kMaxDim, 1);
    c.outChannels = getInt(cfg, "out_channels", 1, kMaxDim, 1);
    if (c.inputSize != c.inChannels) fail("LSTM input_size must equal in_channels");
    const auto w = readWeights(root);
    checkCount(c.weightCount(), w.size());
    return std::make_unique<Lstm>(c, w);
}

// ---- WaveNet --------------------------------------------------------------

Gating parseGating(const Json& v) {
    if (!v.is_string()) fail("\"gating_mode\" must be a string");
    const std::string s = v.get<std::string>();
    if (s == "none") return Gating::None;
    if (s == "gated") return Gating::Gated;
    if (s == "blended") return Gating::Blended;
    fail("unknown gating mode \"" + s + "\"");
}

// An absent key, null or false gives the default FilmConfig, but true is refused. An object is
// active unless it says otherwise, so an empty object means active, with shift and 1 group.
FilmConfig parseFilm(const Json* v) {
    FilmConfig f;
    if (!v || v->is_null() || (v->is_boolean() && !v->get<bool>())) return f;
    if (!v->is_object()) fail("a FiLM setting must be an object or false");
    f.active = getBool(*v, "active", true);
    f.shift = getBool(*v, "shift", true);
    f.groups = getInt(*v, "groups", 1, kMaxDim, 1);
    return f;
}

// The order is part of the contract: parseArray stores the setting for kFilmKeys[f] in films[f],
// while validateWaveNet looks entries up through constants such as kHead1x1PostFilm. Moving a key
// without its constant would attach settings to the wrong place.
const char* const kFilmKeys[kFilmCount] = {
    "conv_pre_film",       "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
    "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film"};

// Settings that vary by layer are first expanded to n entries, one per dilation, and then zipped
// into a.layers. The two flags are set but not cleared here, so the caller can collect them over
// all arrays. Rules that relate one setting to another are mostly left to validateWaveNet.
WaveNetArrayConfig parseArray(const Json& j, bool& anySlimmable, bool& slimNoMethod) {
    if (!j.is_object()) fail("a WaveNet layer array must be an object");
    WaveNetArrayConfig a;
    a.inputSize = getInt(j, "input_size", 1, kMaxDim, "WaveNet layer array");
    a.conditionSize = getInt(j, "condition_size", 1, kMaxDim, "WaveNet layer array");
    a.channels = getInt(j, "channels", 1, kMaxDim, "WaveNet layer array");
    a.bottleneck = getInt(j, "bottleneck", 1, kMaxDim, a.channels);
    const auto dil = getIntList(need(j, "dilations", "WaveNet layer array"), "dilations", 1, kMaxDilation);
    const std::size_t n = dil.size();
    const Json* ks = find(j, "kernel_size");
    const Json* kss = find(j, "kernel_sizes");
    if (ks && kss) fail("a WaveNet layer array has both \"kernel_size\" and \"kernel_sizes\"");
    std::vector<int> kernels;
    // A single size is repeated for each dilation, so dilations 1, 2, 4 with kernel_size 3 give 3,
    // 3, 3. A list must match the number of dilations.
    if (ks)
        kernels.assign(n, asInt(*ks, "kernel_size", 1, kMaxDim));
    else if (kss)
        kernels = getIntList(*kss, "kernel_sizes", 1, kMaxDim);
    else
        fail("WaveNet layer array: missing \"kernel_size\"");
    if (kernels.size() != n) fail("\"kernel_sizes\" must have one entry per dilation");

    const Json& act = need(j, "activation", "WaveNet layer array");
    std::vector<Activation> acts;
    if (act.is_array()) {
        if (act.size() != n) fail("\"activation\" list must have one entry per dilation");
        for (const auto& e : act)
            acts.push_back(parseActivation(e));
    } else {
        acts.assign(n, parseActivation(act));
    }

    std::vector<Gating> modes(n, Gating::None);
    std::vector<Activation> secondary(n, Activation(Activation::Kind::Sigmoid));
    // gating_mode takes precedence, and the boolean "gated" is read if that key is absent or null.
    // On the "gated" path secondary_activation is not looked at, and the layers keep the Sigmoid
    // set above.
    const Json* gm = find(j, "gating_mode");
    if (gm && !gm->is_null()) {
        if (gm->is_array()) {
            if (gm->size() != n) fail("\"gating_mode\" list must have one entry per dilation");
            for (std::size_t i = 0; i < n; ++i)
                modes[i] = parseGating((*gm)[i]);
        } else {
            modes.assign(n, parseGating(*gm));
        }
        const Json* sa = find(j, "secondary_activation");
        if (sa && !sa->is_null()) {
            if (sa->is_array()) {
                if (!gm->is_array()) fail("a list of secondary activations needs a list of gating modes");
                if (sa->size() != n) fail("\"secondary_activation\" list must have one entry per dilation");
                // Entries that belong to ungated layers are skipped unparsed, so a placeholder
                // there does not make the load fail.
                for (std::size_t i = 0; i < n; ++i)
                    if (modes[i] != Gating::None) secondary[i] = parseActivation((*sa)[i]);
            } else if (std::any_of(modes.begin(), modes.end(), [](Gating g) { return g != Gating::None; })) {
                // Only gated and blended layers read it.
                secondary.assign(n, parseActivation(*sa));
            }
        }
    } else if (getBool(j, "gated", false)) {
        modes.assign(n, Gating::Gated);
    }
    for (std::size_t i = 0; i < n; ++i)
        a.layers.push_back({kernels[i], dil[i], acts[i], modes[i], secondary[i]});

    a.groupsInput = getInt(j, "groups_input", 1, kMaxDim, 1);
    a.groupsMixin = getInt(j, "groups_input_mixin", 1, kMaxDim, 1);
    if (const Json* l = find(j, "layer1x1"); l && !l->is_null()) {
        if (!l->is_object()) fail("\"layer1x1\" must be an object");
        a.layer1x1 = getBool(*l, "active", "layer1x1");
        a.layer1x1Groups = getInt(*l, "groups", 1, kMaxDim, "layer1x1");
    }
    if (const Json* h = find(j, "head1x1"); h && !h->is_null()) {
        if (!h->is_object()) fail("\"head1x1\" must be an object");
        a.head1x1 = getBool(*h, "active", "head1x1");
        a.head1x1Out = getInt(*h, "out_channels", 1, kMaxDim, "head1x1");
        a.head1x1Groups = getInt(*h, "groups", 1, kMaxDim, "head1x1");
    }
    // The nested object takes precedence and can set a kernel size and a dilation. The flat
    // head_size and head_bias keys carry neither, so those two fields keep their defaults.
    if (const Json* h = find(j, "head"); h && !h->is_null()) {
        if (!h->is_object()) fail("array \"head\" must be an object");
        a.headOut = getInt(*h, "out_channels", 1, kMaxDim, "array head");
        a.headKernel = getInt(*h, "kernel_size", 1, kMaxDim, "array head");
        a.headBias = getBool(*h, "bias", "array head");
        a.headDilation = getInt(*h, "head_dilation", 1, kMaxDilation, 1);
    } else {
        a.headOut = getInt(j, "head_size", 1, kMaxDim, "WaveNet layer array");
        a.headBias = getBool(j, "head_bias", "WaveNet layer array");
    }
    for (int f = 0; f < kFilmCount; ++f)
        a.films[f] = parseFilm(find(j, kFilmKeys[f]));

    if (const Json* s = find(j, "slimmable"); s && !s->is_null()) {
        if (!s->is_object()) fail("\"slimmable\" must be an object");
        const Json* m = find(*s, "method");
        std::string method;
        if (m && !m->is_null()) {
            if (!m->is_string()) fail("slimmable \"method\" must be a string");
            method = m->get<std::string>();
        }
        // A missing, null or empty method does not make the array slimmable; it is recorded in
        // slimNoMethod. buildWaveNet refuses that if another array does name a method, and
        // otherwise builds a plain WaveNet.
        if (method == "slice_channels_uniform") {
            anySlimmable = true;
            a.slimmable = true;
            const Json* kw = find(*s, "kwargs");
            const Json* al = kw && kw->is_object() ? find(*kw, "allowed_channels") : nullptr;
            if (al && !al->is_null()) {
                a.allowedChannels = getIntList(*al, "allowed_channels", 1, kMaxDim);
            } else {
                // Without a list each width from 1 up to the full one is allowed.
                for (int c = 1; c <= a.channels; ++c)
                    a.allowedChannels.push_back(c);
            }
            // The full width must be the last entry. For 8 channels, 2, 4, 8 passes, while 2, 4
            // lacks the full width and 2, 2, 8 repeats one.
            if (a.allowedChannels.empty() || a.allowedChannels.back() != a.channels ||
                !std::is_sorted(a.allowedChannels.begin(), a.allowedChannels.end(), std::less_equal<int>()))
                fail("\"allowed_channels\" must increase strictly up to the array's channels");
            for (std::size_t i = 1; i < a.allowedChannels.size(); ++i)
                if (a.allowedChannels[i] <= a.allowedChannels[i - 1])
                    fail("\"allowed_channels\" must increase strictly up to the array's channels");
        } else if (!method.empty()) {
            fail("unknown slimming method \"" + method + "\"");
        } else {
            slimNoMethod = true;
        }
    }
    return a;
}

// Checks the rules that span several settings or neighbouring arrays, and adds up the look-back
// and the floats the model would need. It runs before the weights are read and before any WaveNet
// is built.
void validateWaveNet(const WaveNetConfig& c) {
    std::int64_t prewarm = 0, floats = 0;
    for (std::size_t i = 0; i < c.arrays.size(); ++i) {
        const WaveNetArrayConfig& a = c.arrays[i];
        if (!a.layer1x1 && a.bottleneck != a.channels)
            fail("an inactive layer1x1 needs bottleneck equal to channels");
        if (a.films[kHead1x1PostFilm].active && !a.head1x1) fail("head1x1_post_film needs an active head1x1");
        if (a.films[kLayer1x1PostFilm].active && !a.layer1x1)
            fail("layer1x1_post_film needs an active layer1x1");
        auto divides = [](int g, int x) { return g >= 1 && x % g == 0; };
        for (const auto& l : a.layers) {
            const int bz = a.gatedRows(l);
            if (!divides(a.groupsInput, a.channels) || !divides(a.groupsInput, bz))
                fail("groups_input must divide the channel counts");
            if (!divides(a.groupsMixin, a.conditionSize) || !divides(a.groupsMixin, bz))
                fail("groups_input_mixin must divide the channel counts");
            for (int f = 0; f < kFilmCount; ++f) {
                const FilmConfig& fc = a.films[f];
                if (!fc.active) continue;
                // With shift on, a FiLM yields two values per channel, so its groups must divide
                // twice the width. At width 9 with shift, 2 groups divide 18; without shift they
                // would not divide 9.
                const int w = a.filmWidth(f, l);
                if (!divides(fc.groups, a.conditionSize) || !divides(fc.groups, fc.shift ? 2 * w : w))
                    fail("FiLM groups must divide the channel counts");
            }
            // Samples of past input the layer looks back on: kernel 3 at dilation 512 gives 1024.
            // The cast comes before the multiplication because the product can exceed int.
            const std::int64_t lb = static_cast<std::int64_t>(l.dilation) * (l.kernel - 1);
            prewarm += lb;
            // Histories, plus every weight matrix in its dense form (groups
            // expanded), which the weight count alone does not bound.
            floats += static_cast<std::int64_t>(a.channels) * (2 * lb + 256) +
                      static_cast<std::int64_t>(bz) * a.channels * l.kernel +
                      static_cast<std::int64_t>(bz) * a.conditionSize +
                      static_cast<std::int64_t>(a.channels + a.headInputs()) * a.bottleneck;
            // Two outputs per channel are counted even when shift is off, so for such a FiLM this
            // is an upper estimate.
            for (int f = 0; f < kFilmCount; ++f)
                if (a.films[f].active)
                    floats += 2 * static_cast<std::int64_t>(a.filmWidth(f, l)) * a.conditionSize;
        }
        if (a.layer1x1 &&
            (!divides(a.layer1x1Groups, a.bottleneck) || !divides(a.layer1x1Groups, a.channels)))
            fail("layer1x1 groups must divide the channel counts");
        if (a.head1x1 && (!divides(a.head1x1Groups, a.bottleneck) || !divides(a.head1x1Groups, a.head1x1Out)))
            fail("head1x1 groups must divide the channel counts");
        // The array's head convolution adds its own look-back, counted once per array and not per
        // layer. With a head kernel of 1 it is zero.
        const std::int64_t hl = static_cast<std::int64_t>(a.headDilation) * (a.headKernel - 1);
        prewarm += hl;
        floats += static_cast<std::int64_t>(a.headInputs()) * (2 * hl + 256);
        if (i == 0 && a.inputSize != c.inChannels)
            fail("the first layer array's input_size must equal in_channels");
        if (i > 0) {
            // Each array passes on two signals, and all three widths must fit. If the previous
            // array has 16 channels and head size 8, this one needs input_size 16, 8 channels and
            // a headInputs() of 8.
            const WaveNetArrayConfig& p = c.arrays[i - 1];
            if (a.channels != p.headOut)
                fail("layer array channels must equal the previous array's head size");
            if (a.inputSize != p.channels)
                fail("layer array input_size must equal the previous array's channels");
            if (a.headInputs() != p.headOut)
                fail("layer array head width must equal the previous array's head size");
        }
        if (prewarm > kMaxPrewarm || floats > kMaxFloats) fail("WaveNet model too large");
    }
    // The post-stack kernels have no dilation, so each adds its size less one. This changes the
    // look-back after the last test in the loop, which is why the limit is tested once more.
    if (c.post.present)
        for (int k : c.post.kernels)
            prewarm += k - 1;
    if (prewarm > kMaxPrewarm) fail("WaveNet model too large");
}

std::unique_ptr<Model> buildWaveNet(const Json& cfg, const Json& root, const Common& common, int depth) {
    WaveNetConfig c;
    c.inChannels = getInt(cfg, "in_channels", 1, kMaxDim, 1);
    const Json& layers = need(cfg, "layers", "WaveNet");
    if (!layers.is_array() || layers.empty()) fail("WaveNet \"layers\" must be a non-empty list");
    if (layers.size() > 256) fail("WaveNet has too many layer arrays");
    // The key must hold a finite number, but the value is not kept: the scale the model uses is
    // the last entry of the weight list, taken below.
    getNumber(need(cfg, "head_scale", "WaveNet"), "head_scale");
    bool anySlim = false, slimNoMethod = false;
    for (const auto& l : layers)
        c.arrays.push_back(parseArray(l, anySlim, slimNoMethod));
    if (anySlim && slimNoMethod) fail("a slimmable layer array has no method");
    if (const Json* h = find(cfg, "head"); h && !h->is_null()) {
        if (!h->is_object()) fail("WaveNet \"head\" must be an object");
        c.post.present = true;
        c.post.channels = getInt(*h, "channels", 1, kMaxDim, "WaveNet head");
        c.post.outChannels = getInt(*h, "out_channels", 1, kMaxDim, "WaveNet head");
        c.post.kernels = getIntList(need(*h, "kernel_sizes", "WaveNet head"), "kernel_sizes", 1, kMaxDim);
        if (c.post.kernels.empty()) fail("WaveNet head needs at least one kernel size");
        c.post.activation = parseActivation(need(*h, "activation", "WaveNet head"));
        // in_channels is optional here and serves as a cross-check, since the width already
        // follows from the last array.
        if (const Json* ic = find(*h, "in_channels"); ic && !ic->is_null())
            if (asInt(*ic, "in_channels", 1, kMaxDim) != c.arrays.back().headOut)
                fail("WaveNet head in_channels must equal the last array's head size");
    }
    if (anySlim && c.post.present) fail("a slimmable WaveNet cannot have a post-stack head");

    const Json* condJson = find(cfg, "condition_dsp");
    if (condJson && condJson->is_null()) condJson = nullptr;
    std::unique_ptr<Model> condition;
    if (condJson) {
        // Tested before the recursive call, so the nested document is not entered at all once the
        // limit is reached.
        if (depth >= kMaxNesting) fail("models nested too deeply");
        condition = loadObject(*condJson, depth + 1);
        if (condition->NumInputChannels() != c.inChannels)
            fail("condition model inputs must equal the WaveNet's in_channels");
        // The comparison is exact and has no exception for a rate of -1, unlike the one in
        // buildContainer: if one side gives a rate, the other must give the same.
        if (condition->GetExpectedSampleRate() != common.sampleRate)
            fail("condition model sample rate differs from the WaveNet's");
    }
    // The arrays are conditioned on the condition model's output if there is one, and otherwise on
    // the raw input. The nested model must therefore be loaded before condition_size can be
    // checked.
    const int condChannels = condition ? condition->NumOutputChannels() : c.inChannels;
    for (const auto& a : c.arrays)
        if (a.conditionSize != condChannels)
            fail(condition ? "condition_size must equal the condition model's outputs"
                           : "condition_size must equal in_channels");
    validateWaveNet(c);

    const auto w = readWeights(root);
    checkCount(c.weightCount(), w.size());
    // The cursor hands out weights in file order, so the sequence of c.tensors() defines the
    // layout. Reordering that list would give tensors the wrong numbers without a count error.
    WeightCursor wc(w);
    std::vector<RawTensor> tensors;
    for (const auto& s : c.tensors())
        tensors.push_back(wc.take(s));
    // Must come after all the tensors, because the scale is stored as the final weight.
    const float headScale = wc.takeOne();

    // The plain form takes over the condition model built above. In the slimmable form that
    // instance served the checks and is destroyed on return, and a factory is passed on instead.
    if (!anySlim) return std::make_unique<WaveNet>(c, tensors, headScale, std::move(condition));
    SlimmableWaveNet::ConditionFactory factory;
    if (condJson) {
        // The factory can outlive the parsed document, which goes away when loadModelText returns,
        // so it needs its own copy of the JSON. Holding it through a shared pointer means that
        // copying the factory does not copy the JSON.
        auto copy = std::make_shared<Json>(*condJson);
        factory = [copy, depth]() { return loadObject(*copy, depth + 1); };
    }
    return std::make_unique<SlimmableWaveNet>(std::move(c), std::move(tensors), headScale,
                                              std::move(factory));
}

// ---- SlimmableContainer ---------------------------------------------------

std::unique_ptr<Model> buildContainer(const Json& cfg, const Json& root, const Common& common, int depth) {
    need(root, "weights", "model");
    const Json& subs = need(cfg, "submodels", "SlimmableContainer");
    if (!subs.is_array() || subs.empty()) fail("\"submodels\" must be a non-empty list");
    if (depth >= kMaxNesting || subs.size() > 64) fail("models nested too deeply");
    std::vector<std::unique_ptr<Model>> models;
    std::vector<double> maxValues;
    for (const auto& s : subs) {
        if (!s.is_object()) fail("a submodel must be an object");
        const double mv = getNumber(need(s, "max_value", "submodel"), "max_value");
        // Written as a negated comparison against the last value, so equal values fail too: 0.5,
        // 1.0 passes and 0.5, 0.5 does not.
        if (!maxValues.empty() && !(mv > maxValues.back())) fail("submodel max_value must increase strictly");
        maxValues.push_back(mv);
        auto m = loadObject(need(s, "model", "submodel"), depth + 1);
        if (m->NumInputChannels() != 1 || m->NumOutputChannels() != 1)
            fail("container submodels must have one input and one output");
        const double r = m->GetExpectedSampleRate();
        // A rate of -1 on either side skips the comparison; two other rates must match exactly.
        if (r != common.sampleRate && r != -1.0 && common.sampleRate != -1.0)
            fail("submodel sample rate differs from the container's");
        models.push_back(std::move(m));
    }
    // The values increase, so testing the last one is enough to know that the list reaches 1. For
    // example 0.3, 0.8 is refused.
    if (!(maxValues.back() >= 1.0)) fail("the last submodel max_value must be at least 1");
    return std::make_unique<SlimmableContainer>(std::move(models), std::move(maxValues));
}

// Entry point for the top model and for nested ones, so a submodel needs its own version,
// architecture, config and weights. The common info is read before the builders run because two of
// them compare its sample rate with that of their nested models.
std::unique_ptr<Model> loadObject(const Json& root, int depth) {
    if (!root.is_object()) fail("a model must be a JSON object");
    checkVersion(root);
    const Json& arch = need(root, "architecture", "model");
    if (!arch.is_string()) fail("\"architecture\" must be a string");
    const Json& cfg = need(root, "config", "model");
    need(root, "weights", "model");
    if (!cfg.is_object()) fail("\"config\" must be an object");
    const Common common = readCommon(root);
    const std::string a = arch.get<std::string>();
    std::unique_ptr<Model> m;
    if (a == "Linear")
        m = buildLinear(cfg, root);
    else if (a == "ConvNet")
        m = buildConvNet(cfg, root);
    else if (a == "LSTM")
        m = buildLstm(cfg, root);
    else if (a == "WaveNet")
        m = buildWaveNet(cfg, root, common, depth);
    else if (a == "SlimmableContainer")
        m = buildContainer(cfg, root, common, depth);
    else
        fail("unknown architecture \"" + a + "\"");
    // Done after building and for each architecture. Parents query a nested model's expected rate
    // as soon as this function returns, so the info must be in place by then.
    m->setInfo(common);
    return m;
}

bool hasWavExtension(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes outside ASCII. "Room.WAV" is thus recognised as a WAV file.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return ext == ".wav";
}

} // namespace

bool fastTanhEnabled() noexcept {
    return gFastTanh.load(std::memory_order_relaxed);
}

void enableFastTanh(bool on) noexcept {
    gFastTanh.store(on, std::memory_order_relaxed);
}

std::unique_ptr<Model> loadModelText(std::string_view text) {
    Json root;
    try {
        // Depth is bounded so a deeply nested hostile document cannot
        // exhaust the stack.
        root = Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t, Json&) {
            // The parser calls this during parsing, so the throw stops it before the rest of the
            // text is read. Returning true keeps the parsed value.
            if (depth > kMaxJsonDepth) throw LoadError("model file nested too deeply");
            return true;
        });
    } catch (const Json::exception& e) {
        throw LoadError(std::string("model file is not valid JSON: ") + e.what());
    }
    // Type errors raised by the JSON library while the model is built are rewrapped, so callers
    // see them as LoadError too. LoadError from the builders passes through with its own message.
    try {
        return loadObject(root, 0);
    } catch (const Json::exception& e) {
        throw LoadError(std::string("model file has an unexpected structure: ") + e.what());
    }
}

// WAV files are recognised by extension alone and skip the checks below. The second parameter has
// no effect.
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, bool /*prewarm*/) {
    if (hasWavExtension(path)) return std::make_unique<Linear>(readWav(path));
    std::error_code ec;
    // Only regular files: opening a pipe or a device could block or never end.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // ec is tested first because file_size returns no usable size on failure.
    if (ec || !std::filesystem::is_regular_file(path, ec)) throw LoadError("cannot read " + path.string());
    // Refused before the buffer of that size is allocated.
    if (size > kMaxModelFileBytes) throw LoadError("model file too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError("cannot open " + path.string());
    std::string text(static_cast<std::size_t>(size), '\0');
    // A read that comes up short, for instance because the file shrank after its size was taken,
    // sets the stream's fail state and is refused. An empty file skips the read and is then
    // rejected by the JSON parser.
    if (size > 0 && !in.read(text.data(), static_cast<std::streamsize>(size)))
        throw LoadError("cannot read " + path.string());
    return loadModelText(text);
}

} // namespace nam
