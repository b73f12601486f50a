#pragma once
// A grid of lines in the world plane z = 0 that follows the camera: refreshGeometry centres it under
// the camera and picks a spacing of a power of ten from the camera's height above the plane, so
// that about 2 * halfLineCount lines each way cover the view at any zoom.
//
// Segments are independent pairs over a position-only vertex buffer; the buffers are replaced only
// when the spacing or the centre changes.

#include "kxSceneGraph/kxLine.h"

namespace kx {

class kxCamera;

class kxDynamic2DGrid : public kxLine {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // halfLineCount lines on each side of the centre line, each way (at least 1).
    explicit kxDynamic2DGrid(int halfLineCount = 10);
    ~kxDynamic2DGrid() override;

    // Rebuilds the lines for camera (null: nothing); true when the buffers were replaced.
    bool refreshGeometry(const kxCamera* camera);

    int getHalfLineCount() const { return mHalfLineCount; }
    float getSpacing() const { return mSpacing; }
    float getCentreX() const { return mCentre[0]; }
    float getCentreY() const { return mCentre[1]; }
    unsigned getRefreshCount() const { return mRefreshCount; }

private:
    int mHalfLineCount;
    float mSpacing = 0.0f;            // distance between lines; 0 before the first refresh
    float mCentre[2] = {0.0f, 0.0f};  // grid centre, on a multiple of the spacing
    unsigned mRefreshCount = 0;       // refreshGeometry calls with a camera
};

}  // namespace kx
