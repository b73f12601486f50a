#include "kxSceneGraph/kxSelectionCube.h"

#include "kxSceneGraph/kxAttributes.h"

namespace kx {

const kxRtti kxSelectionCube::TYPE("kx.kxSelectionCube", &kxBaseGeometry::TYPE);

namespace {

// Per face: the axis of its normal, the normal's sign, and the two axes spanning the face so that
// (u, v, normal) is right-handed (counter-clockwise seen from outside).
struct Face {
    int axis;
    float sign;
    int u;
    int v;
};
constexpr Face kFaces[kxSelectionCube::kFaceCount] = {{0, 1.0f, 1, 2},  {0, -1.0f, 2, 1}, {1, 1.0f, 2, 0},
                                                      {1, -1.0f, 0, 2}, {2, 1.0f, 0, 1},  {2, -1.0f, 1, 0}};

kxVertexBuffer* CubeVertices(const Wm4::Vector3<float>& minimum, const Wm4::Vector3<float>& maximum) {
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    kxVertexBuffer* vertices = new kxVertexBuffer(attributes, 4 * kxSelectionCube::kFaceCount);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int f = 0; f < kxSelectionCube::kFaceCount; ++f) {
        const Face& face = kFaces[f];
        for (int c = 0; c < 4; ++c) {
            Wm4::Vector3<float> position;
            position[face.axis] = face.sign > 0.0f ? maximum[face.axis] : minimum[face.axis];
            position[face.u] = corners[c][0] > 0.0f ? maximum[face.u] : minimum[face.u];
            position[face.v] = corners[c][1] > 0.0f ? maximum[face.v] : minimum[face.v];
            Wm4::Vector3<float> normal(0.0f, 0.0f, 0.0f);
            normal[face.axis] = face.sign;
            vertices->Position3(4 * f + c) = position;
            vertices->Normal3(4 * f + c) = normal;
        }
    }
    return vertices;
}

kxIndexBuffer* CubeTriangles() {
    kxIndexBuffer* indices = new kxIndexBuffer(6 * kxSelectionCube::kFaceCount);
    uint32_t* out = indices->GetData();
    for (uint32_t f = 0; f < uint32_t(kxSelectionCube::kFaceCount); ++f) {
        const uint32_t base = 4 * f;
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (uint32_t k = 0; k < 6; ++k) *out++ = base + order[k];
    }
    return indices;
}

// Each edge of the box once: the four sides of the +x and -x faces and the four edges along x
// (taken from the +y and -y faces).
kxIndexBuffer* CubeEdges() {
    kxIndexBuffer* indices = new kxIndexBuffer(24);
    uint32_t* out = indices->GetData();
    for (uint32_t f : {0u, 1u}) {
        for (uint32_t c = 0; c < 4; ++c) {
            *out++ = 4 * f + c;
            *out++ = 4 * f + (c + 1) % 4;
        }
    }
    // +y face (u = z, v = x): corners 0-3 and 1-2 run along x; -y face (u = x, v = z): 0-1 and 3-2.
    const uint32_t alongX[8] = {8, 11, 9, 10, 12, 13, 15, 14};
    for (uint32_t index : alongX) *out++ = index;
    return indices;
}

}  // namespace

kxSelectionCube::kxSelectionCube()
    : kxSelectionCube(Wm4::Vector3<float>(-1.0f, -1.0f, -1.0f), Wm4::Vector3<float>(1.0f, 1.0f, 1.0f)) {}

kxSelectionCube::kxSelectionCube(const Wm4::Vector3<float>& minimum, const Wm4::Vector3<float>& maximum)
    : kxBaseGeometry(CubeVertices(minimum, maximum), CubeTriangles()), mEdges(CubeEdges()) {
    for (Wm4::ColorRGB& color : mFaceColors) color = Wm4::ColorRGB(1.0f, 1.0f, 1.0f);
    UpdateMS(false, false, 0);
}

kxSelectionCube::~kxSelectionCube() = default;

const Wm4::ColorRGB& kxSelectionCube::getFaceColor(int face) const {
    return mFaceColors[face >= 0 && face < kFaceCount ? face : 0];
}

void kxSelectionCube::setFaceColor(int face, const Wm4::ColorRGB& color) {
    if (face >= 0 && face < kFaceCount) mFaceColors[face] = color;
}

}  // namespace kx
