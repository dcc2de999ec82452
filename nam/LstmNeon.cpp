// The LSTM kernels compiled for NEON on 32-bit ARM, on the same terms as
// KernelsNeon.cpp (built with the same flags, beside it): nothing here may
// run before Kernels.cpp has chosen NEON, and everything but the table has
// internal linkage.
#include "nam/LstmKernels.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if !defined(__ARM_NEON) || defined(__aarch64__)
#error "LstmNeon.cpp is the 32-bit ARM NEON form; build it with -mfpu=neon"
#endif

namespace nam_lstm_neon {
namespace {
#include "nam/FastMath.h"
#include "nam/LstmKernelsImpl.h"
// The portable armhf form has four lanes too: both read the layout
// nam/Lstm.cpp pads for it.
static_assert(lstm_impl::kL == 4);
} // namespace
} // namespace nam_lstm_neon

namespace nam::kernels::detail {

constinit const LstmTable kLstmNeonTable = ::nam_lstm_neon::lstm_impl::kTable;

} // namespace nam::kernels::detail
