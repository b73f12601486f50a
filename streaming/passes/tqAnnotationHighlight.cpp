/*
 * Turns a time into a pulsing colour with no stored state but two constants, one of which stands
 * in for the time while the pulse is frozen.
 */
#include "streaming/passes/tqAnnotationHighlight.h"

#include <algorithm>
#include <cmath>

#include "wm4/Wm4Math.h"

namespace tq {

namespace {
// In this order at load: the time (single precision throughout), then the colour.
const float sDefaultPulseTime = 1000.0f * Wm4::Math<float>::PI / 3.0f;
const Wm4::ColorRGB sDefaultHighlightColor(0.9372549f, 0.8392157f, 0.2784314f);
}  // namespace

float AnnotationHighlight::defaultPulseTime() { return sDefaultPulseTime; }

Wm4::ColorRGB AnnotationHighlight::computeHighlightColor(bool timeStopped, const bool* allowPulse,
                                                         int64_t time) {
    const bool frozen = timeStopped || allowPulse == nullptr || !*allowPulse;
    const float t = frozen ? sDefaultPulseTime : float(time);
    // Frozen, the angle is pi / 3, so k is 0.5 + 0.3 = 0.8 and the colour about (0.95, 0.67,
    // 0.22); at k = 1.3 red and green clamp to 1.
    const float k = float(std::fabs(std::cos(double(t) / 1000.0))) + 0.3f;
    const float add[3] = {0.2f, 0.0f, 0.0f};
    Wm4::ColorRGB colour;
    for (int c = 0; c < 3; ++c)
        colour[c] = std::min(1.0f, std::max(0.0f, sDefaultHighlightColor[c] * k + add[c]));
    return colour;
}

}  // namespace tq
