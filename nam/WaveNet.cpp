/*
 * Runs a model made of layer arrays over chunks of samples, held one channel per row. The
 * constructor turns the weight tensors into layers, adds up warm-up length and cost, and sizes the
 * scratch buffers that processing then reuses. For each chunk, processChunk settles the condition
 * signal and passes two streams from array to array: the residual in u0_ and the head sum, which
 * layers add straight into the head convolution's input. Arrays of plain layers go through
 * runFixedArray, the others through runLayer one layer at a time. These steps share the scratch
 * members, so an object can work on only one chunk at a time.
 */
#include "nam/WaveNet.h"

#include "nam/Kernels.h"
#include "nam/Pointwise.h"

#include <algorithm>

namespace nam {

namespace {

// Scratch rows lie this far apart, so a chunk may have at most this many frames; more would run
// into the next row.
constexpr std::size_t kC = Model::kChunk;

void copyRows(const float* src, std::size_t srcStride, float* dst, std::size_t dstStride, int rows,
              int frames) {
    for (int r = 0; r < rows; ++r)
        std::copy(src + r * srcStride, src + r * srcStride + frames, dst + r * dstStride);
}

// Takes the source first, as copyRows does, while the kernel it forwards to takes the destination
// first.
void addRows(const float* src, std::size_t srcStride, float* dst, std::size_t dstStride, int rows,
             int frames) {
    kernels::addRows(dst, dstStride, src, srcStride, rows, frames);
}

// Layers the fixed-size kernels run: no gating, no FiLM, a 1x1 back into
// the residual, the activation's output straight into the head, and an
// activation they have (LeakyReLU with a slope in (0, 1]).
bool isPlain(const WaveNetArrayConfig& a) {
    // An array without layers must be refused, since runFixedArray uses the first and last entries
    // of a.io. With bottleneck equal to channels and no head 1x1, one row count serves the
    // convolution, the residual and the head.
    if (a.layers.empty() || !a.layer1x1 || a.head1x1 || a.bottleneck != a.channels) return false;
    for (const auto& f : a.films)
        if (f.active) return false;
    for (const auto& l : a.layers) {
        const Activation& act = l.activation;
        const bool leaky =
            act.kind() == Activation::Kind::LeakyReLU && act.leakySlope() > 0.0f && act.leakySlope() <= 1.0f;
        if (l.gating != Gating::None ||
            (act.kind() != Activation::Kind::Tanh && act.kind() != Activation::Kind::ReLU && !leaky))
            return false;
    }
    return true;
}

// The layer's weights in the order kernels::FixedLayer gives, and the
// pointers into them.
void packFixed(std::vector<float>& v, kernels::FixedLayer& f, const Conv1D& conv, const DenseWeights& mixin,
               const DenseWeights& w1x1, const Activation& act) {
    const DenseWeights& cw = conv.weights();
    // Columns are padded with zeros to a multiple of four rows: 3 channels give (3 + 3) / 4 * 4 =
    // 4, while 8 stay 8.
    const int c = cw.rows, p = (c + 3) / 4 * 4;
    v.clear();
    // The source is stored row by row, so stepping o with j fixed gathers one column.
    auto column = [&](const float* w, int cols, int j) {
        for (int o = 0; o < p; ++o)
            v.push_back(o < c ? w[static_cast<std::size_t>(o) * cols + j] : 0.0f);
    };
    auto bias = [&](const std::vector<float>& b) {
        for (int o = 0; o < p; ++o)
            v.push_back(o < c ? b[static_cast<std::size_t>(o)] : 0.0f);
    };
    for (int k = 0; k < cw.taps; ++k)
        for (int j = 0; j < cw.cols; ++j)
            column(cw.tap(k), cw.cols, j);
    // Offsets are kept instead of pointers because a later push_back may move the storage;
    // pointers are formed once v is complete.
    const std::size_t convBias = v.size();
    bias(cw.bias);
    const std::size_t mix = v.size();
    for (int j = 0; j < mixin.cols; ++j)
        column(mixin.w.data(), mixin.cols, j);
    const std::size_t w1 = v.size();
    for (int j = 0; j < w1x1.cols; ++j)
        column(w1x1.w.data(), w1x1.cols, j);
    const std::size_t b1 = v.size();
    bias(w1x1.bias);
    using Act = kernels::FixedLayer::Act;
    const Act a = act.kind() == Activation::Kind::Tanh   ? Act::Tanh
                  : act.kind() == Activation::Kind::ReLU ? Act::ReLU
                                                         : Act::LeakyReLU;
    f = {v.data(),        v.data() + convBias, v.data() + mix,
         v.data() + w1,   v.data() + b1,       mixin.cols,
         cw.taps,         conv.dilation(),     a,
         act.leakySlope()};
}

} // namespace

WaveNet::WaveNet(const WaveNetConfig& cfg, const std::vector<RawTensor>& tensors, float headScale,
                 std::unique_ptr<Model> condition)
    : postAct_(cfg.post.activation), headScale_(headScale), condition_(std::move(condition)) {
    const auto shapes = cfg.tensors();
    if (shapes.size() != tensors.size()) throw LoadError("internal: WaveNet tensor list mismatch");
    std::size_t next = 0;
    // Hands out tensors in list order and counts their weights into the cost. The check compares a
    // tensor with cfg.tensors(), not with the member being filled, so the calls below must follow
    // the order of that list.
    auto take = [&](const TensorShape& expect) -> DenseWeights {
        if (!(tensors[next].shape == expect)) throw LoadError("internal: WaveNet tensor order mismatch");
        DenseWeights d = DenseWeights::from(tensors[next++]);
        cost_ += static_cast<std::int64_t>(d.w.size());
        return d;
    };
    numInputs_ = cfg.inChannels;
    numOutputs_ = cfg.outChannels();
    int maxRows = std::max(cfg.inChannels, 1);
    // Starts from the condition model's own length, or from 1 for the current sample; later stages
    // add their reach into the past. Arrays reaching back 14 and 6 samples give 1 + 14 + 6 = 21.
    prewarm_ = condition_ ? condition_->prewarmLength() : 1;
    // Has to precede the first take, which adds to cost_; assigned later, it would drop the
    // weights already counted.
    cost_ = condition_ ? condition_->sampleCost() : 0;
    for (const auto& ac : cfg.arrays) {
        Array a;
        a.channels = ac.channels;
        a.bottleneck = ac.bottleneck;
        a.headInputs = ac.headInputs();
        a.conditionSize = ac.conditionSize;
        a.rechannel = take(shapes[next]);
        for (const auto& lc : ac.layers) {
            Layer l;
            l.act = lc.activation;
            l.act2 = lc.secondary;
            l.gating = lc.gating;
            l.hasLayer1x1 = ac.layer1x1;
            l.hasHead1x1 = ac.head1x1;
            l.conv = Conv1D(take(shapes[next]), lc.dilation);
            l.mixin = take(shapes[next]);
            if (ac.layer1x1) l.layer1x1 = take(shapes[next]);
            if (ac.head1x1) l.head1x1 = take(shapes[next]);
            for (int f = 0; f < kFilmCount; ++f) {
                if (!ac.films[f].active) continue;
                l.films[f].active = true;
                l.films[f].shift = ac.films[f].shift;
                l.films[f].width = ac.filmWidth(f, lc);
                l.films[f].w = take(shapes[next]);
                // With a shift the tensor has twice as many rows as the FiLM is wide, and film_
                // must hold them all.
                maxRows = std::max(maxRows, l.films[f].w.rows);
            }
            maxRows = std::max(maxRows, ac.gatedRows(lc));
            a.layers.push_back(std::move(l));
        }
        a.head = Conv1D(take(shapes[next]), ac.headDilation);
        // A negative result keeps the array on the general path even though its layers are plain.
        if (isPlain(ac)) a.fixedShape = kernels::fixedShape(ac.channels);
        maxRows =
            std::max({maxRows, ac.channels, ac.inputSize, ac.conditionSize, ac.headInputs(), ac.headOut});
        prewarm_ += ac.receptiveField();
        arrays_.push_back(std::move(a));
    }
    if (cfg.post.present) {
        for (std::size_t i = 0; i < cfg.post.kernels.size(); ++i) {
            post_.emplace_back(take(shapes[next]), 1);
            maxRows = std::max(maxRows, post_.back().outChannels());
            // These convolutions have dilation 1, so a kernel of 16 reaches 15 samples further
            // back.
            prewarm_ += cfg.post.kernels[i] - 1;
        }
    }
    std::size_t fixedRows = 0;
    for (auto& a : arrays_) // now that the layers stay where they are
        if (a.fixedShape >= 0) {
            a.fixed.resize(a.layers.size());
            a.io.resize(a.layers.size());
            for (std::size_t i = 0; i < a.layers.size(); ++i) {
                Layer& l = a.layers[i];
                // a.fixed[i] keeps raw pointers into l.packed, which therefore must not be resized
                // or refilled on its own afterwards.
                packFixed(l.packed, a.fixed[i], l.conv, l.mixin, l.layer1x1, l.act);
            }
            // Arrays run one after another and share fixedZ_, so the largest need decides: 10
            // layers of 8 channels take 80 rows.
            fixedRows = std::max(fixedRows, a.layers.size() * static_cast<std::size_t>(a.channels));
        }
    fixedZ_.assign(fixedRows * kC, 0.0f);
    // The widest stage sets one size for all buffers: a gated layer with a bottleneck of 16 needs
    // 32 rows in z_. Equal sizes also let u0_ and u1_ trade places.
    const std::size_t sz = static_cast<std::size_t>(maxRows) * kC;
    for (auto* v :
         {&x_, &cond_, &u0_, &u1_, &z_, &q_, &cp_, &tmp_, &r_, &hh_, &film_, &headOut_, &post0_, &post1_})
        v->assign(sz, 0.0f);
    // The condition model writes its outputs through these row pointers, so cond_ must not be
    // reallocated after this.
    condPtr_.resize(static_cast<std::size_t>(maxRows));
    for (int r = 0; r < maxRows; ++r)
        condPtr_[static_cast<std::size_t>(r)] = cond_.data() + static_cast<std::size_t>(r) * kC;
    allocateIo();
}

// Resets what carries over between chunks: the convolution histories and the condition model.
// Scratch such as x_ and headOut_ is left alone because processChunk fills it before reading it.
void WaveNet::clearState() noexcept {
    for (auto& a : arrays_) {
        for (auto& l : a.layers)
            l.conv.clear();
        a.head.clear();
    }
    for (auto& p : post_)
        p.clear();
    if (condition_) condition_->clearState();
}

// Modulates f.width rows of u in place. A 1x1 turns cond into film_, with scales in the first
// f.width rows and, if shift is set, offsets in the next f.width, so row i uses film_ rows i and
// f.width + i.
void WaveNet::applyFilm(const Film& f, float* u, std::size_t stride, const float* cond, int frames) noexcept {
    applyPointwise(f.w, cond, kC, film_.data(), kC, frames);
    for (int i = 0; i < f.width; ++i) {
        float* __restrict x = u + static_cast<std::size_t>(i) * stride;
        const float* __restrict s = film_.data() + static_cast<std::size_t>(i) * kC;
        if (f.shift) {
            const float* __restrict b = film_.data() + static_cast<std::size_t>(f.width + i) * kC;
            for (int t = 0; t < frames; ++t)
                x[t] = x[t] * s[t] + b[t];
        } else {
            for (int t = 0; t < frames; ++t)
                x[t] = x[t] * s[t];
        }
    }
}

void WaveNet::addMixin(Layer& l, const Array& a, float* z, const float* cond, int frames) noexcept {
    const float* mixIn = cond;
    if (l.films[kMixinPreFilm].active) {
        // cond is read again by later layers and also drives the FiLM itself, so the modulated
        // signal goes into a copy.
        copyRows(cond, kC, cp_.data(), kC, a.conditionSize, frames);
        applyFilm(l.films[kMixinPreFilm], cp_.data(), kC, cond, frames);
        mixIn = cp_.data();
    }
    if (l.films[kMixinPostFilm].active) {
        // z already holds the convolution, which this FiLM must not touch, so the mixin is
        // computed apart and added afterwards.
        applyPointwise(l.mixin, mixIn, kC, q_.data(), kC, frames);
        applyFilm(l.films[kMixinPostFilm], q_.data(), kC, cond, frames);
        addRows(q_.data(), kC, z, kC, l.mixin.rows, frames);
    } else {
        applyPointwise(l.mixin, mixIn, kC, z, kC, frames, true);
    }
}

void WaveNet::runLayer(Layer& l, const Array& a, float* acc, std::size_t accStride, const float* cond,
                       int frames, bool residual) noexcept {
    const int c = a.channels;
    const int b = a.bottleneck;
    float* u = u0_.data();
    float* z = z_.data();

    float* slot = l.conv.input(frames);
    // Copying lets the pre-FiLM change the convolution's input while the residual in u stays as it
    // was.
    copyRows(u, kC, slot, l.conv.inputStride(), c, frames);
    if (l.films[kConvPreFilm].active)
        applyFilm(l.films[kConvPreFilm], slot, l.conv.inputStride(), cond, frames);
    // Each FiLM tested here acts on one term of the sum, so an active one forces the terms to be
    // computed separately. The FiLM before the activation works on the finished sum and suits both
    // branches.
    if (!l.films[kConvPostFilm].active && !l.films[kMixinPreFilm].active && !l.films[kMixinPostFilm].active) {
        // z = conv(a) + mixin(c) in one pass.
        l.conv.runWith(z, kC, frames, {l.mixin.w.data(), l.mixin.cols, cond, kC});
    } else {
        l.conv.run(z, kC, frames);
        if (l.films[kConvPostFilm].active) applyFilm(l.films[kConvPostFilm], z, kC, cond, frames);
        addMixin(l, a, z, cond, frames);
    }
    if (l.films[kActPreFilm].active) applyFilm(l.films[kActPreFilm], z, kC, cond, frames);

    // t ends up in the first b rows of z.
    switch (l.gating) {
    case Gating::None:
        l.act.apply(z, kC, b, frames);
        break;
    case Gating::Gated:
        // z has 2b rows when gated: the signal in the first b and its gate in the next b.
        l.act.apply(z, kC, b, frames);
        l.act2.apply(z + static_cast<std::size_t>(b) * kC, kC, b, frames);
        for (int j = 0; j < b; ++j) {
            float* __restrict p = z + static_cast<std::size_t>(j) * kC;
            const float* __restrict g = z + static_cast<std::size_t>(b + j) * kC;
            for (int t = 0; t < frames; ++t)
                p[t] *= g[t];
        }
        break;
    case Gating::Blended:
        // The mix also needs the signal before activation, so the activation runs on a copy. With
        // al 0.25, activated 0.8 and raw 0.4, the result is 0.2 + 0.3 = 0.5.
        copyRows(z, kC, tmp_.data(), kC, b, frames);
        l.act.apply(tmp_.data(), kC, b, frames);
        l.act2.apply(z + static_cast<std::size_t>(b) * kC, kC, b, frames);
        for (int j = 0; j < b; ++j) {
            float* __restrict p = z + static_cast<std::size_t>(j) * kC;
            const float* __restrict f = tmp_.data() + static_cast<std::size_t>(j) * kC;
            const float* __restrict al = z + static_cast<std::size_t>(b + j) * kC;
            for (int t = 0; t < frames; ++t)
                p[t] = al[t] * f[t] + (1.0f - al[t]) * p[t];
        }
        break;
    }
    if (l.films[kActPostFilm].active) applyFilm(l.films[kActPostFilm], z, kC, cond, frames);

    // Without a 1x1 the residual reaches the next layer unchanged. The step is also skipped when
    // nothing reads the residual afterwards.
    if (l.hasLayer1x1 && residual) {
        // The format applies layer1x1_post_film only in blended layers.
        if (l.gating == Gating::Blended && l.films[kLayer1x1PostFilm].active) {
            applyPointwise(l.layer1x1, z, kC, r_.data(), kC, frames);
            applyFilm(l.films[kLayer1x1PostFilm], r_.data(), kC, cond, frames);
            addRows(r_.data(), kC, u, kC, c, frames);
        } else {
            applyPointwise(l.layer1x1, z, kC, u, kC, frames, true);
        }
    }
    if (l.hasHead1x1) {
        if (l.films[kHead1x1PostFilm].active) {
            applyPointwise(l.head1x1, z, kC, hh_.data(), kC, frames);
            applyFilm(l.films[kHead1x1PostFilm], hh_.data(), kC, cond, frames);
            addRows(hh_.data(), kC, acc, accStride, a.headInputs, frames);
        } else {
            applyPointwise(l.head1x1, z, kC, acc, accStride, frames, true);
        }
    } else {
        // Without a head 1x1, headInputs equals b, so the rows match those of acc.
        addRows(z, kC, acc, accStride, b, frames);
    }
}

void WaveNet::runFixedArray(Array& a, const float* in, float* acc, std::size_t accStride, const float* cond,
                            int frames, bool residual) noexcept {
    // The residual goes from each layer's 1x1 straight into the next
    // layer's history (the last one's into u0_, if wanted).
    const std::size_t n = a.layers.size();
    float* first = nullptr;
    // All slots are obtained before the kernels run, because layer i writes its residual into the
    // slot of layer i + 1.
    for (std::size_t i = 0; i < n; ++i) {
        Conv1D& conv = a.layers[i].conv;
        float* slot = conv.input(frames);
        a.io[i].in = slot;
        a.io[i].inStride = conv.inputStride();
        if (i == 0) {
            first = slot;
        } else {
            a.io[i - 1].out = slot;
            a.io[i - 1].outStride = conv.inputStride();
        }
    }
    a.io[n - 1].out = residual ? u0_.data() : nullptr;
    a.io[n - 1].outStride = kC;
    // Must come before the kernels: from the second array on, in points to u0_, which the last
    // layer may overwrite with this array's residual.
    applyPointwise(a.rechannel, in, kC, first, a.io[0].inStride, frames);
    kernels::fixedLayers(a.fixedShape, a.fixed.data(), a.io.data(), static_cast<int>(n), cond, kC, acc,
                         accStride, fixedZ_.data(), kC, frames);
    // conv.run is not called on this path, so the histories are moved on here, once the kernels
    // have finished with the slots.
    for (auto& l : a.layers)
        l.conv.advance(frames);
}

void WaveNet::processChunk(const float* const* in, float* const* out, int frames) noexcept {
    // The samples are copied into rows kC apart. As out is written only after the last read of in,
    // both may name the same buffers.
    for (int ch = 0; ch < numInputs_; ++ch)
        std::copy(in[ch], in[ch] + frames, x_.data() + static_cast<std::size_t>(ch) * kC);
    const float* cond = x_.data();
    if (condition_) {
        condition_->processChunk(in, condPtr_.data(), frames);
        cond = cond_.data();
    }
    const float* arrayIn = x_.data();
    for (std::size_t ai = 0; ai < arrays_.size(); ++ai) {
        Array& a = arrays_[ai];
        // The head sum is built directly in the head convolution's input, so it must be
        // initialised before any layer adds to it: with zeros for the first array, otherwise with
        // the previous head's output, which must supply headInputs rows.
        float* acc = a.head.input(frames);
        const std::size_t accStride = a.head.inputStride();
        if (ai == 0)
            for (int r = 0; r < a.headInputs; ++r)
                std::fill(acc + r * accStride, acc + r * accStride + frames, 0.0f);
        else
            copyRows(headOut_.data(), kC, acc, accStride, a.headInputs, frames);
        // Nothing reads the last array's residual output.
        const bool last = ai + 1 == arrays_.size();
        if (a.fixedShape >= 0) {
            runFixedArray(a, arrayIn, acc, accStride, cond, frames, !last);
        } else {
            // Array input (the raw input, or the previous array's residual
            // in u0_) goes through the rechannel into u1_, which becomes u0_.
            applyPointwise(a.rechannel, arrayIn, kC, u1_.data(), kC, frames);
            // Swapping keeps the rechannel's source and destination apart, since arrayIn may be
            // the old u0_. The buffer behind u0_ changes here, so runLayer fetches its pointer on
            // each call.
            std::swap(u0_, u1_);
            for (std::size_t li = 0; li < a.layers.size(); ++li)
                runLayer(a.layers[li], a, acc, accStride, cond, frames, !last || li + 1 < a.layers.size());
        }
        // Overwrites headOut_, whose earlier contents were already copied into acc.
        a.head.run(headOut_.data(), kC, frames);
        arrayIn = u0_.data();
    }
    const int s = arrays_.back().head.outChannels();
    if (post_.empty()) {
        for (int o = 0; o < s; ++o) {
            const float* v = headOut_.data() + static_cast<std::size_t>(o) * kC;
            for (int t = 0; t < frames; ++t)
                out[o][t] = headScale_ * v[t];
        }
        return;
    }
    float* w = post0_.data();
    // The scale is applied ahead of the post stack; with a nonlinear activation, scaling
    // afterwards would give a different result.
    for (int o = 0; o < s; ++o) {
        const float* v = headOut_.data() + static_cast<std::size_t>(o) * kC;
        for (int t = 0; t < frames; ++t)
            w[static_cast<std::size_t>(o) * kC + t] = headScale_ * v[t];
    }
    int rows = s;
    for (std::size_t i = 0; i < post_.size(); ++i) {
        Conv1D& conv = post_[i];
        float* slot = conv.input(frames);
        copyRows(w, kC, slot, conv.inputStride(), rows, frames);
        // Only the new frames are activated, because the history already holds activated values
        // from earlier chunks.
        postAct_.apply(slot, conv.inputStride(), rows, frames);
        // The two buffers alternate, so a stage's output lands in the one that its input did not
        // come from.
        float* dst = w == post0_.data() ? post1_.data() : post0_.data();
        conv.run(dst, kC, frames);
        w = dst;
        rows = conv.outChannels();
    }
    // rows is now the last convolution's channel count, which may differ from s.
    for (int o = 0; o < rows; ++o)
        std::copy(w + static_cast<std::size_t>(o) * kC, w + static_cast<std::size_t>(o) * kC + frames,
                  out[o]);
}

} // namespace nam
