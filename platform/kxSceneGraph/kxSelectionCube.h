#pragma once
// Selection cube: a box drawn as an overlay, each of its six faces in a colour of its own with a
// transparency for the faces in front of the scene's depth and one for those behind it, and its
// twelve edges in an edge colour.
//
// Geometry: 24 vertices (four per face, with the face's outward normal), 36 indices of outward,
// counter-clockwise triangles, and an edge index buffer of 24 indices (12 segments) over the same
// vertices. Face order, also the order of the face colours: +x, -x, +y, -y, +z, -z.

#include "kxSceneGraph/kxBaseGeometry.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "wm4/Wm4ColorRGB.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxSelectionCube : public kxBaseGeometry {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    static constexpr int kFaceCount = 6;

    // The box from minimum to maximum corner (model space); the default is the cube [-1, 1]^3.
    kxSelectionCube();
    kxSelectionCube(const Wm4::Vector3<float>& minimum, const Wm4::Vector3<float>& maximum);
    ~kxSelectionCube() override;

    // Face index 0 to 5; another index reads face 0 and sets nothing.
    const Wm4::ColorRGB& getFaceColor(int face) const;
    void setFaceColor(int face, const Wm4::ColorRGB& color);
    // Opacity of the faces where they lie in front of (front) or behind (back) the scene depth, 0 to 1.
    float getFrontDepthFaceTransparency() const { return mFrontTransparency; }
    void setFrontDepthFaceTransparency(float value) { mFrontTransparency = value; }
    float getBackDepthFaceTransparency() const { return mBackTransparency; }
    void setBackDepthFaceTransparency(float value) { mBackTransparency = value; }
    const Wm4::ColorRGB& getEdgeColor() const { return mEdgeColor; }
    void setEdgeColor(const Wm4::ColorRGB& color) { mEdgeColor = color; }
    kxPointer<kxIndexBuffer>& getEdgeIndexBuffer() { return mEdges; }

private:
    Wm4::ColorRGB mFaceColors[kFaceCount];  // white by default
    float mFrontTransparency = 0.5f;
    float mBackTransparency = 0.2f;
    Wm4::ColorRGB mEdgeColor;         // black by default
    kxPointer<kxIndexBuffer> mEdges;  // 12 segments over the face vertices
};

}  // namespace kx
