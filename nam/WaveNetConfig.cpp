/*
 * Derives sizes from the configuration: how wide a FiLM is, how far back an array looks, and which
 * weight tensors follow one another. The WaveNet constructor takes tensors in the order listed
 * here, so a change to one order needs the same change in the other.
 */
#include "nam/WaveNetConfig.h"

namespace nam {

int WaveNetArrayConfig::filmWidth(int slot, const WaveNetLayerConfig& l) const noexcept {
    switch (slot) {
    case kConvPreFilm:
        return channels;
    case kConvPostFilm:
        return gatedRows(l);
    case kMixinPreFilm:
        return conditionSize;
    case kMixinPostFilm:
    case kActPreFilm:
        return gatedRows(l);
    case kActPostFilm:
        return bottleneck;
    case kLayer1x1PostFilm:
        return channels;
    default:
        return headInputs();
    }
}

// Counts past samples without the current one: kernels of 3 with dilations 1, 2 and 4 give 2 + 4 +
// 8 = 14, and a head kernel of 1 adds nothing.
std::int64_t WaveNetArrayConfig::receptiveField() const noexcept {
    std::int64_t rf = static_cast<std::int64_t>(headDilation) * (headKernel - 1);
    for (const auto& l : layers)
        rf += static_cast<std::int64_t>(l.dilation) * (l.kernel - 1);
    return rf;
}

std::vector<TensorShape> WaveNetConfig::tensors() const {
    std::vector<TensorShape> t;
    for (const auto& a : arrays) {
        t.push_back({a.channels, a.inputSize, 1, 1, false});
        for (const auto& l : a.layers) {
            const int bz = a.gatedRows(l);
            t.push_back({bz, a.channels, l.kernel, a.groupsInput, true});
            t.push_back({bz, a.conditionSize, 1, a.groupsMixin, false});
            if (a.layer1x1) t.push_back({a.channels, a.bottleneck, 1, a.layer1x1Groups, true});
            if (a.head1x1) t.push_back({a.head1x1Out, a.bottleneck, 1, a.head1x1Groups, true});
            for (int f = 0; f < kFilmCount; ++f) {
                const FilmConfig& fc = a.films[f];
                if (!fc.active) continue;
                const int d = a.filmWidth(f, l);
                // An active FiLM is listed even for a layer that does not apply it, or later
                // tensors would shift. Width 8 with shift gives 16 rows.
                t.push_back({fc.shift ? 2 * d : d, a.conditionSize, 1, fc.groups, true});
            }
        }
        t.push_back({a.headOut, a.headInputs(), a.headKernel, 1, a.headBias});
    }
    if (post.present)
        for (std::size_t i = 0; i < post.kernels.size(); ++i) {
            // Three kernels chain headOut to channels, channels to channels, then channels to
            // outChannels; a single one maps headOut to outChannels.
            const int in = i == 0 ? arrays.back().headOut : post.channels;
            const int out = i + 1 == post.kernels.size() ? post.outChannels : post.channels;
            t.push_back({out, in, post.kernels[i], 1, true});
        }
    return t;
}

std::int64_t WaveNetConfig::weightCount() const {
    std::int64_t n = 1; // head scale
    for (const auto& s : tensors())
        n += s.count();
    return n;
}

} // namespace nam
