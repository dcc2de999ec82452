// The process-wide fast-tanh switch (see enableFastTanh in DSP.h). Reading
// it is a relaxed atomic load, safe on the audio thread.
#pragma once

namespace nam {
bool fastTanhEnabled() noexcept;
}
