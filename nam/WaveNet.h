// The format's "WaveNet": layer arrays of gated/blended dilated convolutions
// with FiLM modulation, optional condition model and post-stack head.
// Built on the loading thread from its configuration and its weight
// tensors; process never allocates.
#pragma once

#include "nam/Activation.h"
#include "nam/Conv1D.h"
#include "nam/Model.h"
#include "nam/WaveNetConfig.h"

#include <memory>
#include <vector>

namespace nam {

class WaveNet : public Model {
public:
    // `tensors` as WaveNetConfig::tensors() lists them, then the head scale.
    WaveNet(const WaveNetConfig& config, const std::vector<RawTensor>& tensors, float headScale,
            std::unique_ptr<Model> condition);

    void processChunk(const float* const* in, float* const* out, int frames) noexcept override;
    std::int64_t prewarmLength() const noexcept override { return prewarm_; }
    std::int64_t sampleCost() const noexcept override { return cost_; }
    void clearState() noexcept override;

private:
    struct Film {
        bool active = false;
        bool shift = false;
        int width = 0;
        DenseWeights w;
    };
    struct Layer {
        Conv1D conv;
        DenseWeights mixin, layer1x1, head1x1;
        Film films[kFilmCount];
        Activation act, act2;
        Gating gating = Gating::None;
        bool hasLayer1x1 = true, hasHead1x1 = false;
        std::vector<float> packed; // fixed-size kernels' weights (Array::fixedShape >= 0)
    };
    struct Array {
        DenseWeights rechannel;
        std::vector<Layer> layers;
        Conv1D head;
        int channels = 0, bottleneck = 0, headInputs = 0, conditionSize = 0;
        // kernels::fixedShape of the channel count when every layer is of
        // the plain form those kernels run, else -1 (the general path);
        // then the layers for them, and where each reads and writes.
        int fixedShape = -1;
        std::vector<kernels::FixedLayer> fixed;
        std::vector<kernels::FixedIo> io;
    };

    void applyFilm(const Film& f, float* u, std::size_t stride, const float* cond, int frames) noexcept;
    void addMixin(Layer& l, const Array& a, float* z, const float* cond, int frames) noexcept;
    // residual: whether the layer's (the array's) residual output is read.
    void runLayer(Layer& l, const Array& a, float* headAcc, std::size_t accStride, const float* cond,
                  int frames, bool residual) noexcept;
    void runFixedArray(Array& a, const float* in, float* headAcc, std::size_t accStride, const float* cond,
                       int frames, bool residual) noexcept;

    std::vector<Array> arrays_;
    std::vector<Conv1D> post_;
    Activation postAct_;
    float headScale_ = 1.0f;
    std::unique_ptr<Model> condition_;
    std::int64_t prewarm_ = 0;
    std::int64_t cost_ = 0;

    // Scratch, each rows x kChunk.
    std::vector<float> x_, cond_, u0_, u1_, z_, q_, cp_, tmp_, r_, hh_, film_, headOut_, post0_, post1_;
    std::vector<float*> condPtr_;
    // Every fixed-size layer's activations for the head's sums, rows x kChunk.
    std::vector<float> fixedZ_;
};

} // namespace nam
