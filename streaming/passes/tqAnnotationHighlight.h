#pragma once
// The colour of the annotation pass's pulsing highlight: the default highlight colour (239, 214, 71
// over 255) times |cos(t / 1000)| + 0.3, plus 0.2 red, each channel clamped to 0 .. 1. While the
// pulse is frozen (time stopped, no "AllowPulseHighlight" input or one that reads false) t is the
// default pulse time 1000 pi / 3, else the rendering context's time value. Both defaults are set
// when the library loads and never change.

#include <cstdint>

#include "wm4/Wm4ColorRGB.h"

namespace tq {

class AnnotationHighlight {
public:
    // allowPulse is the resolved "AllowPulseHighlight" input (null when unresolved).
    static Wm4::ColorRGB computeHighlightColor(bool timeStopped, const bool* allowPulse, int64_t time);
    // The frozen pulse time in the unit of the context's time value.
    static float defaultPulseTime();
};

}  // namespace tq
