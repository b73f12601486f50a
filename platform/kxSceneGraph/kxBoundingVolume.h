#pragma once
// Axis-aligned box, with the centre, half extents and bounding-sphere radius the culler tests. The
// box methods keep both forms; a volume whose fields are set directly (the culler's world volumes)
// has no min and max. A negative radius means "no bound": empty until a point enters it.

#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxBoundingVolume {
public:
    kxBoundingVolume() = default;

    Wm4::Vector3<float> center = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    Wm4::Vector3<float> halfExtents = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    float radius = -1.0f;

    bool isEmpty() const { return radius < 0.0f; }
    const Wm4::Vector3<float>& getMin() const { return mMin; }
    const Wm4::Vector3<float>& getMax() const { return mMax; }

    // The box of every vertex position of buffer (empty for a buffer without positions or data).
    void computeFromData(const kxVertexBuffer& buffer);
    // The box of vertices first .. end - 1 (clamped to the buffer).
    void computeFromDataBox(const kxVertexBuffer& buffer, int first, int end);
    void growToContainPoint(const Wm4::Vector3<float>& point);
    // Grows to contain other; an empty other changes nothing.
    void growToContainBox(const kxBoundingVolume& other);

private:
    void updateCentre();

    Wm4::Vector3<float> mMin = Wm4::Vector3<float>::ZERO;
    Wm4::Vector3<float> mMax = Wm4::Vector3<float>::ZERO;
};

}  // namespace kx
