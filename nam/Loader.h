// Turning model files into models: the ".nam" JSON reader with its
// version check and one builder per architecture. Loading thread only;
// everything here may allocate and throws LoadError for any file it refuses.
#pragma once

#include "nam/Model.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace nam {

// Parses a whole ".nam" document held in memory.
std::unique_ptr<Model> loadModelText(std::string_view text);

// Largest ".nam" file accepted; real models are well under a few MB.
inline constexpr std::size_t kMaxModelFileBytes = 64u << 20;

} // namespace nam
