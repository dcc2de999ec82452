/*
 * Interpolates a wheel's level from a fixed table of frequency and dB points.
 */
#include "organ/WheelSet.h"

#include <cmath>

namespace organ {

namespace {

constexpr int kCurvePoints = 16;
constexpr double kCurveHz[kCurvePoints] = {32.7, 65.4, 131,  262,  392,  523,  784,  1046,
                                           1319, 1569, 2092, 2637, 3137, 4185, 5274, 6000};
constexpr double kCurveDb[kCurvePoints] = {-12,  -9.5, -6.6,  0,     -2.7,  -8.5,  -8.4,  -11,
                                           -7.3, -6,   -12.2, -17.1, -17.8, -20.6, -19.3, -21};

} // namespace

double wheelLevelCurveDb(double hz) noexcept {
    // Written negated so that NaN also leaves here.
    if (!(hz < kCurveHz[kCurvePoints - 1])) return kCurveDb[kCurvePoints - 1];
    int p = 0; // below the second point the first segment is extended downwards
    // Stops at p = 14 at the latest, so p + 1 stays inside the tables.
    while (p + 2 < kCurvePoints && hz >= kCurveHz[p + 1])
        ++p;
    // 16.35 Hz lies one octave below the first point: -12 - 2.5 = -14.5 dB.
    return kCurveDb[p] + (kCurveDb[p + 1] - kCurveDb[p]) * std::log(hz / kCurveHz[p]) /
                             std::log(kCurveHz[p + 1] / kCurveHz[p]);
}

} // namespace organ
