/*
 * Keeps an axis-aligned box as its two corners and derives the centre, half extents and enclosing
 * radius from them. Every growth goes through growToContainPoint, which refreshes the derived
 * values, so they match the corners after each call.
 */
#include "kxSceneGraph/kxBoundingVolume.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kx {

void kxBoundingVolume::computeFromData(const kxVertexBuffer& buffer) {
    computeFromDataBox(buffer, 0, buffer.GetVertexQuantity());
}

// Covers vertices first to end - 1, with the range clamped to the buffer. Without data or three
// position channels the volume stays empty.
void kxBoundingVolume::computeFromDataBox(const kxVertexBuffer& buffer, int first, int end) {
    *this = kxBoundingVolume();
    const kxAttributes& attributes = buffer.GetAttributes();
    const unsigned char* data = buffer.GetData();
    if (data == nullptr || attributes.GetPositionChannels() < 3) {
        return;
    }
    first = std::max(first, 0);
    end = std::min(end, buffer.GetVertexQuantity());
    const size_t stride = size_t(attributes.GetVertexSize());
    for (int i = first; i < end; ++i) {
        float position[3];
        // Copied bytewise, as a position inside an interleaved vertex need not be aligned for
        // float.
        std::memcpy(position, data + size_t(i) * stride + size_t(attributes.GetPositionOffset()),
                    sizeof(position));
        growToContainPoint(Wm4::Vector3<float>(position[0], position[1], position[2]));
    }
}

void kxBoundingVolume::growToContainPoint(const Wm4::Vector3<float>& point) {
    if (isEmpty()) {
        mMin = mMax = point;
    } else {
        for (int k = 0; k < 3; ++k) {
            mMin[k] = std::min(mMin[k], point[k]);
            mMax[k] = std::max(mMax[k], point[k]);
        }
    }
    updateCentre();
}

void kxBoundingVolume::updateCentre() {
    for (int k = 0; k < 3; ++k) {
        center[k] = 0.5f * (mMin[k] + mMax[k]);
        halfExtents[k] = 0.5f * (mMax[k] - mMin[k]);
    }
    // Half the box diagonal: corners (0,0,0) and (2,4,4) give half extents (1,2,2) and radius 3.
    radius = std::sqrt(halfExtents[0] * halfExtents[0] + halfExtents[1] * halfExtents[1] +
                       halfExtents[2] * halfExtents[2]);
}

void kxBoundingVolume::growToContainBox(const kxBoundingVolume& other) {
    if (other.isEmpty()) {
        return;
    }
    // The two extreme corners are enough to cover the whole box.
    growToContainPoint(other.mMin);
    growToContainPoint(other.mMax);
}

}  // namespace kx
