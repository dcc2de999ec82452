/*
 * Base-class half of a plug-in: parameter storage, value access and calls to the host, with
 * default hooks for derived classes to override. Each record in params_ pairs by index with one
 * atomic cell in values_ holding the normalized value. Setters convert through the record and
 * store into the cell; getters load the cell and convert back to plain units. Parameters must be
 * added before other threads read, since the vectors themselves have no lock.
 */
#include "shell/Plugin.h"

#include <cmath>
#include <utility>

#include "vst/Vst2.h"

namespace mpc {

static_assert(std::is_same_v<HostCallback, audioMasterCallback>,
              "the framework's host callback type must be the VST one");

Plugin::Plugin() = default;

Plugin::~Plugin() {
    // Cells first, then the rest; records from the last to the first.
    for (auto& cell : values_)
        cell.reset();
    descriptorJson_.clear();
    descriptorJson_.shrink_to_fit();
    // Swapping with an empty temporary releases the storage here; clear alone would keep the
    // capacity.
    std::vector<std::uint8_t>().swap(chunkBuffer_);
    std::vector<Program>().swap(programs_);
    std::vector<std::unique_ptr<std::atomic<float>>>().swap(values_);
    // The order in which a vector destroys its elements is unspecified, so popping one by one
    // fixes it.
    while (!params_.empty())
        params_.pop_back();
}

void Plugin::prepare(double, std::int32_t) {}
void Plugin::reset() {}
float Plugin::outputGain() {
    return 1.0f;
}
void Plugin::parameterChanged(std::int32_t, float) {}
void Plugin::saveExtraState(std::vector<std::uint8_t>&) {}
void Plugin::loadExtraState(const std::uint8_t*, std::size_t) {}
bool Plugin::formatParameter(std::int32_t, std::string&, float) {
    return false;
}

std::int32_t Plugin::addParameter(const ParamInfo& info) {
    // The cell is allocated before either vector changes, so a failed allocation leaves the
    // parameter list as it was.
    auto cell = std::make_unique<std::atomic<float>>(info.toNormalized(info.defaultValue));
    params_.reserve(params_.size() + 1);
    values_.reserve(values_.size() + 1);
    // Both vectors have room now, so the two appends cannot leave them unequal.
    params_.push_back(info);
    values_.push_back(std::move(cell));
    return numParameters() - 1;
}

std::string Plugin::parameterDisplay(std::int32_t index) {
    const float plain = getPlain(index);
    std::string text;
    if (formatParameter(index, text, plain)) return text;
    return params_[static_cast<std::size_t>(index)].format(plain);
}

void Plugin::setParameterPlain(std::int32_t index, float plainValue) {
    if (index < 0 || index >= numParameters()) return;
    storeNormalized(index, params_[static_cast<std::size_t>(index)].toNormalized(plainValue));
    // The hook receives the value read back from the cell, not the argument, so an out-of-range
    // argument arrives already limited.
    parameterChanged(index, getPlain(index));
}

float Plugin::getNormalized(std::int32_t index) const noexcept {
    if (index < 0 || index >= numParameters()) return 0.0f;
    return values_[static_cast<std::size_t>(index)]->load(std::memory_order_relaxed);
}

float Plugin::getPlain(std::int32_t index) const noexcept {
    if (index < 0 || index >= numParameters()) return 0.0f;
    return params_[static_cast<std::size_t>(index)].toPlain(getNormalized(index));
}

void Plugin::storeNormalized(std::int32_t index, float normalized) noexcept {
    if (index < 0 || index >= numParameters()) return;
    // Comparisons with not-a-number are false, so it falls through to 0; 1.7 stores 1 and -0.2
    // stores 0.
    const float v = normalized > 0.0f ? (normalized < 1.0f ? normalized : 1.0f) : 0.0f;
    values_[static_cast<std::size_t>(index)]->store(v, std::memory_order_relaxed);
}

bool Plugin::isSupportedSampleRate(double rate) noexcept {
    return std::isfinite(rate) && rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

std::intptr_t Plugin::callHost(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                               float opt) noexcept {
    // Until both pointers are bound, calls return 0, which callers cannot tell from a host's own
    // 0.
    if (!hostBound()) return 0;
    return audioMaster(effect, opcode, index, value, ptr, opt);
}

void Plugin::automate(std::int32_t index, float normalized) noexcept {
    callHost(audioMasterAutomate, index, 0, nullptr, normalized);
}

void Plugin::updateHostDisplay() noexcept {
    callHost(audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
}

} // namespace mpc
