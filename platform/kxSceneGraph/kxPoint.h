#pragma once
// Point set: count dots over a position-only vertex buffer (index i = vertex i), drawn with a width
// (dot size) and two colours, one where the dots are visible and one where the scene hides them.

#include "kxSceneGraph/kxBaseGeometry.h"
#include "wm4/Wm4ColorRGB.h"

namespace kx {

class kxPoint : public kxBaseGeometry {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // New zeroed buffers of count vertices and count indices 0 ... count - 1.
    explicit kxPoint(int count);
    ~kxPoint() override;

    float getWidth() const { return mWidth; }
    void setWidth(float width) { mWidth = width; }
    const Wm4::ColorRGB& getVisibleColor() const { return mVisibleColor; }
    void setVisibleColor(const Wm4::ColorRGB& color) { mVisibleColor = color; }
    const Wm4::ColorRGB& getHiddenColor() const { return mHiddenColor; }
    void setHiddenColor(const Wm4::ColorRGB& color) { mHiddenColor = color; }

private:
    float mWidth = 1.0f;          // dot size
    Wm4::ColorRGB mVisibleColor;  // black by default
    Wm4::ColorRGB mHiddenColor;   // black by default
};

}  // namespace kx
