/*
 * Builds a line grid on the plane z = 0 that follows the camera. Spacing comes from the camera's
 * height and the centre is snapped to that spacing, so buffers are rebuilt only when one of the
 * two changes or no vertex buffer exists yet.
 */
#include "kxSceneGraph/kxDynamic2DGrid.h"

#include <algorithm>
#include <cmath>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxCamera.h"

namespace kx {

const kxRtti kxDynamic2DGrid::TYPE("kx.kxDynamic2DGrid", &kxLine::TYPE);

kxDynamic2DGrid::kxDynamic2DGrid(int halfLineCount)
    : kxLine(nullptr, nullptr, false), mHalfLineCount(std::max(1, halfLineCount)) {}

kxDynamic2DGrid::~kxDynamic2DGrid() = default;

bool kxDynamic2DGrid::refreshGeometry(const kxCamera* camera) {
    if (camera == nullptr) {
        return false;
    }
    ++mRefreshCount;
    const Wm4::Vector3<float>& eye = camera->getLocation();
    // The lower bound keeps the logarithm finite when the camera lies in the grid plane.
    const float height = std::max(std::fabs(eye[2]), 1e-6f);
    // The power of ten at or below the height: the line count on screen stays within a factor of ten.
    const float spacing = std::pow(10.0f, std::floor(std::log10(height)));
    // Snapping keeps lines at fixed world positions while the camera moves. At height 250 the
    // spacing is 100, and an eye x of 1234 gives a centre x of 1200.
    const float centre[2] = {std::round(eye[0] / spacing) * spacing, std::round(eye[1] / spacing) * spacing};
    if (spacing == mSpacing && centre[0] == mCentre[0] && centre[1] == mCentre[1] && VBuffer) {
        return false;
    }
    mSpacing = spacing;
    mCentre[0] = centre[0];
    mCentre[1] = centre[1];

    const int perWay = 2 * mHalfLineCount + 1;
    // Two directions with two end points per line: a half count of 10 gives 21 lines each way and
    // 84 vertices.
    const int vertexCount = 2 * 2 * perWay;
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    kxVertexBuffer* vertices = new kxVertexBuffer(attributes, vertexCount);
    kxIndexBuffer* indices = new kxIndexBuffer(vertexCount);
    const float extent = float(mHalfLineCount) * spacing;
    int v = 0;
    for (int i = -mHalfLineCount; i <= mHalfLineCount; ++i) {
        const float offset = float(i) * spacing;
        // A line of constant x, then one of constant y.
        vertices->Position3(v++) = Wm4::Vector3<float>(centre[0] + offset, centre[1] - extent, 0.0f);
        vertices->Position3(v++) = Wm4::Vector3<float>(centre[0] + offset, centre[1] + extent, 0.0f);
        vertices->Position3(v++) = Wm4::Vector3<float>(centre[0] - extent, centre[1] + offset, 0.0f);
        vertices->Position3(v++) = Wm4::Vector3<float>(centre[0] + extent, centre[1] + offset, 0.0f);
    }
    // Segments share no vertices, so the indices simply count up.
    for (int i = 0; i < vertexCount; ++i) indices->GetData()[i] = uint32_t(i);
    VBuffer = vertices;
    IBuffer = indices;
    UpdateMS(false, false, 0);
    return true;
}

}  // namespace kx
