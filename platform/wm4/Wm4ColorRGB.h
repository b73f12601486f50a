/*
 * Holds RGB and RGBA colours as small value types, each wrapping one contiguous float array that
 * the accessors, indexing and pointer conversions all expose. Constructors and writable accessors
 * store numbers exactly as given, so a channel can leave the nominal range until Clamp or
 * ScaleByMax is called.
 */
#pragma once

// Colours of the Wild Magic 4 kit (Wild Magic 5 has none): float channels in memory order
// red, green, blue (and alpha), nominally in [0, 1].

namespace Wm4 {

class ColorRGB {
public:
    ColorRGB() : mTuple{0.0f, 0.0f, 0.0f} {}
    ColorRGB(float red, float green, float blue) : mTuple{red, green, blue} {}
    // Reads three consecutive floats, so the pointer must not be null; explicit keeps a bare
    // pointer from silently becoming a colour.
    explicit ColorRGB(const float* tuple) : mTuple{tuple[0], tuple[1], tuple[2]} {}

    // Both conversions point into this object, so the pointer is valid only while the colour
    // lives.
    operator const float*() const { return mTuple; }
    operator float*() { return mTuple; }
    // The index is not checked and must be 0 to 2.
    float operator[](int i) const { return mTuple[i]; }
    float& operator[](int i) { return mTuple[i]; }
    float R() const { return mTuple[0]; }
    float& R() { return mTuple[0]; }
    float G() const { return mTuple[1]; }
    float& G() { return mTuple[1]; }
    float B() const { return mTuple[2]; }
    float& B() { return mTuple[2]; }

    bool operator==(const ColorRGB& other) const;
    bool operator!=(const ColorRGB& other) const { return !(*this == other); }

    ColorRGB operator+(const ColorRGB& other) const;
    ColorRGB operator-(const ColorRGB& other) const;
    ColorRGB operator*(const ColorRGB& other) const;  // channel by channel
    ColorRGB operator*(float scalar) const;
    ColorRGB& operator+=(const ColorRGB& other);
    ColorRGB& operator-=(const ColorRGB& other);
    ColorRGB& operator*=(const ColorRGB& other);
    ColorRGB& operator*=(float scalar);

    // Channels into [0, 1].
    void Clamp();
    // Divides every channel by the largest one when that exceeds 1.
    void ScaleByMax();

    static const ColorRGB BLACK;    // (0, 0, 0)
    static const ColorRGB WHITE;    // (1, 1, 1)
    // Lies outside the nominal range, so test for it before clamping: Clamp would turn (-1, -1,
    // -1) into (0, 0, 0), which equals BLACK.
    static const ColorRGB INVALID;  // (-1, -1, -1)

private:
    float mTuple[3];  // red, green, blue
};

// A free function because the left operand is a float; it forwards to the member operator.
inline ColorRGB operator*(float scalar, const ColorRGB& color) { return color * scalar; }

class ColorRGBA {
public:
    // Alpha starts at 0, so a default colour differs from BLACK, whose alpha is 1.
    ColorRGBA() : mTuple{0.0f, 0.0f, 0.0f, 0.0f} {}
    ColorRGBA(float red, float green, float blue, float alpha) : mTuple{red, green, blue, alpha} {}
    // Reads four floats; a ColorRGB converts to a pointer to only three and must not be passed
    // here.
    explicit ColorRGBA(const float* tuple) : mTuple{tuple[0], tuple[1], tuple[2], tuple[3]} {}

    operator const float*() const { return mTuple; }
    operator float*() { return mTuple; }
    float operator[](int i) const { return mTuple[i]; }
    float& operator[](int i) { return mTuple[i]; }
    float R() const { return mTuple[0]; }
    float& R() { return mTuple[0]; }
    float G() const { return mTuple[1]; }
    float& G() { return mTuple[1]; }
    float B() const { return mTuple[2]; }
    float& B() { return mTuple[2]; }
    float A() const { return mTuple[3]; }
    float& A() { return mTuple[3]; }

    bool operator==(const ColorRGBA& other) const;
    bool operator!=(const ColorRGBA& other) const { return !(*this == other); }

    ColorRGBA operator+(const ColorRGBA& other) const;
    ColorRGBA operator-(const ColorRGBA& other) const;
    ColorRGBA operator*(const ColorRGBA& other) const;  // channel by channel
    ColorRGBA operator*(float scalar) const;
    ColorRGBA& operator+=(const ColorRGBA& other);
    ColorRGBA& operator-=(const ColorRGBA& other);
    ColorRGBA& operator*=(const ColorRGBA& other);
    ColorRGBA& operator*=(float scalar);

    void Clamp();
    // For example, (2, 1, 0.5, 1.5) is divided by 2 and becomes (1, 0.5, 0.25, 1).
    void ScaleByMax();  // over red, green and blue; alpha is clamped to [0, 1]

    static const ColorRGBA BLACK;    // (0, 0, 0, 1)
    static const ColorRGBA WHITE;    // (1, 1, 1, 1)
    static const ColorRGBA INVALID;  // (-1, -1, -1, -1)

private:
    float mTuple[4];  // red, green, blue, alpha
};

inline ColorRGBA operator*(float scalar, const ColorRGBA& color) { return color * scalar; }

}  // namespace Wm4
