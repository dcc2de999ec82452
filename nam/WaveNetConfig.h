// The shape of a WaveNet model as its configuration gives it, and the list
// of weight tensors that shape implies, in file order. Loading thread only.
#pragma once

#include "nam/Activation.h"
#include "nam/Tensor.h"

#include <vector>

namespace nam {

enum class Gating { None, Gated, Blended };

// Index of each FiLM in a layer, in the order its weights are stored.
enum FilmSlot {
    kConvPreFilm,
    kConvPostFilm,
    kMixinPreFilm,
    kMixinPostFilm,
    kActPreFilm,
    kActPostFilm,
    kLayer1x1PostFilm,
    kHead1x1PostFilm,
    kFilmCount
};

struct FilmConfig {
    bool active = false;
    bool shift = true;
    int groups = 1;
};

struct WaveNetLayerConfig {
    int kernel = 1;
    int dilation = 1;
    Activation activation;
    Gating gating = Gating::None;
    Activation secondary{Activation::Kind::Sigmoid};
};

struct WaveNetArrayConfig {
    int inputSize = 1;
    int conditionSize = 1;
    int channels = 1;
    int bottleneck = 1;
    std::vector<WaveNetLayerConfig> layers;
    int groupsInput = 1;
    int groupsMixin = 1;
    bool layer1x1 = true;
    int layer1x1Groups = 1;
    bool head1x1 = false;
    int head1x1Out = 0;
    int head1x1Groups = 1;
    int headOut = 1;
    int headKernel = 1;
    int headDilation = 1;
    bool headBias = false;
    FilmConfig films[kFilmCount];
    bool slimmable = false;
    std::vector<int> allowedChannels;

    int headInputs() const noexcept { return head1x1 ? head1x1Out : bottleneck; } // H_out
    int gatedRows(const WaveNetLayerConfig& l) const noexcept {
        return l.gating == Gating::None ? bottleneck : 2 * bottleneck;
    }
    int filmWidth(int slot, const WaveNetLayerConfig& l) const noexcept;
    std::int64_t receptiveField() const noexcept;
};

struct WaveNetPostHeadConfig {
    bool present = false;
    int channels = 0;
    int outChannels = 1;
    std::vector<int> kernels;
    Activation activation;
};

struct WaveNetConfig {
    int inChannels = 1;
    std::vector<WaveNetArrayConfig> arrays;
    WaveNetPostHeadConfig post;

    int outChannels() const noexcept { return post.present ? post.outChannels : arrays.back().headOut; }
    // Every tensor of the weight array in order; the head scale (one value)
    // follows them.
    std::vector<TensorShape> tensors() const;
    std::int64_t weightCount() const;
};

} // namespace nam
