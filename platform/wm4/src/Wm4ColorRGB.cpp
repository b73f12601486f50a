/*
 * Implements arithmetic, exact comparison and range reduction for three- and four-channel float
 * colours. Both classes share the channel helpers, which work on the raw tuple and take the
 * channel count as a template argument. Arithmetic leaves results unbounded, so values below 0 or
 * above 1 persist until Clamp or ScaleByMax is called.
 */
#include "wm4/Wm4ColorRGB.h"

#include <algorithm>

namespace Wm4 {

namespace {

// Compares exactly, with no tolerance: 0.0 equals -0.0, and a NaN channel makes a colour unequal
// even to itself.
template <int N>
bool sameChannels(const float* a, const float* b) {
    for (int i = 0; i < N; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// With this argument order a NaN channel becomes 0, because std::max keeps its first argument when
// the comparison fails. (0.5, 2, -1) becomes (0.5, 1, 0).
template <int N>
void clampChannels(float* tuple) {
    for (int i = 0; i < N; ++i) {
        tuple[i] = std::min(1.0f, std::max(0.0f, tuple[i]));
    }
}

// Scales the first three channels down by their maximum when it exceeds 1.
void scaleRgbByMax(float* tuple) {
    const float largest = std::max(tuple[0], std::max(tuple[1], tuple[2]));
    if (largest > 1.0f) {
        // One common factor keeps the ratios between channels: (1, 4, 2) becomes (0.25, 1, 0.5).
        // Negative channels shrink but stay negative.
        const float inverse = 1.0f / largest;
        for (int i = 0; i < 3; ++i) {
            tuple[i] *= inverse;
        }
    }
}

}  // namespace

const ColorRGB ColorRGB::BLACK(0.0f, 0.0f, 0.0f);
const ColorRGB ColorRGB::WHITE(1.0f, 1.0f, 1.0f);
// Lies outside the 0 to 1 range, so test for it before Clamp, which would turn it into black.
const ColorRGB ColorRGB::INVALID(-1.0f, -1.0f, -1.0f);

bool ColorRGB::operator==(const ColorRGB& other) const { return sameChannels<3>(mTuple, other.mTuple); }

ColorRGB ColorRGB::operator+(const ColorRGB& o) const { return {R() + o.R(), G() + o.G(), B() + o.B()}; }
ColorRGB ColorRGB::operator-(const ColorRGB& o) const { return {R() - o.R(), G() - o.G(), B() - o.B()}; }
ColorRGB ColorRGB::operator*(const ColorRGB& o) const { return {R() * o.R(), G() * o.G(), B() * o.B()}; }
ColorRGB ColorRGB::operator*(float s) const { return {R() * s, G() * s, B() * s}; }
// The compound forms build a complete temporary before assigning, so c *= c reads only old channel
// values.
ColorRGB& ColorRGB::operator+=(const ColorRGB& o) { return *this = *this + o; }
ColorRGB& ColorRGB::operator-=(const ColorRGB& o) { return *this = *this - o; }
ColorRGB& ColorRGB::operator*=(const ColorRGB& o) { return *this = *this * o; }
ColorRGB& ColorRGB::operator*=(float s) { return *this = *this * s; }
void ColorRGB::Clamp() { clampChannels<3>(mTuple); }
void ColorRGB::ScaleByMax() { scaleRgbByMax(mTuple); }

const ColorRGBA ColorRGBA::BLACK(0.0f, 0.0f, 0.0f, 1.0f);
const ColorRGBA ColorRGBA::WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const ColorRGBA ColorRGBA::INVALID(-1.0f, -1.0f, -1.0f, -1.0f);

bool ColorRGBA::operator==(const ColorRGBA& other) const { return sameChannels<4>(mTuple, other.mTuple); }

ColorRGBA ColorRGBA::operator+(const ColorRGBA& o) const {
    return {R() + o.R(), G() + o.G(), B() + o.B(), A() + o.A()};
}
ColorRGBA ColorRGBA::operator-(const ColorRGBA& o) const {
    return {R() - o.R(), G() - o.G(), B() - o.B(), A() - o.A()};
}
ColorRGBA ColorRGBA::operator*(const ColorRGBA& o) const {
    return {R() * o.R(), G() * o.G(), B() * o.B(), A() * o.A()};
}
ColorRGBA ColorRGBA::operator*(float s) const { return {R() * s, G() * s, B() * s, A() * s}; }
ColorRGBA& ColorRGBA::operator+=(const ColorRGBA& o) { return *this = *this + o; }
ColorRGBA& ColorRGBA::operator-=(const ColorRGBA& o) { return *this = *this - o; }
ColorRGBA& ColorRGBA::operator*=(const ColorRGBA& o) { return *this = *this * o; }
ColorRGBA& ColorRGBA::operator*=(float s) { return *this = *this * s; }
void ColorRGBA::Clamp() { clampChannels<4>(mTuple); }
// Alpha takes no part in finding the maximum and is clamped instead of scaled: (2, 1, 0, 1.5)
// becomes (1, 0.5, 0, 1).
void ColorRGBA::ScaleByMax() {
    scaleRgbByMax(mTuple);
    mTuple[3] = std::min(1.0f, std::max(0.0f, mTuple[3]));
}

}  // namespace Wm4
