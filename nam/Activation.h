// One activation function of a model (the names of the format), applied in
// place to rows of a planar block. Built at load time; apply() never
// allocates and may run on the audio thread.
#pragma once

#include <cstddef>
#include <vector>

namespace nam {

class Activation {
public:
    enum class Kind {
        Tanh,
        FastTanh,
        Hardtanh,
        ReLU,
        LeakyReLU,
        PReLU,
        Sigmoid,
        SiLU,
        Hardswish,
        LeakyHardtanh,
        Softsign
    };

    Activation() = default;
    explicit Activation(Kind kind) : kind_(kind) {}
    static Activation leakyReLU(float slope);
    static Activation prelu(std::vector<float> slopes);
    static Activation leakyHardtanh(float lo, float hi, float loSlope, float hiSlope);

    Kind kind() const noexcept { return kind_; }
    float leakySlope() const noexcept { return a_; } // LeakyReLU

    // Applies f to `rows` rows of `frames` values; row r is channel
    // firstChannel + r (only PReLU depends on the channel).
    void apply(float* data, std::size_t stride, int rows, int frames, int firstChannel = 0) const noexcept;

private:
    Kind kind_ = Kind::Tanh;
    float a_ = 0.01f;           // LeakyReLU slope; LeakyHardtanh lower bound
    float b_ = 1.0f;            // LeakyHardtanh upper bound
    float sa_ = 0.01f;          // LeakyHardtanh slope below
    float sb_ = 0.01f;          // LeakyHardtanh slope above
    std::vector<float> slopes_; // PReLU, indexed by channel modulo size
};

} // namespace nam
