#pragma once
// Axis-aligned box over the positions of vertices; empty until a point enters it.

#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxBoundingVolume {
public:
    kxBoundingVolume() = default;

    bool isEmpty() const { return mEmpty; }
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
    bool mEmpty = true;
    Wm4::Vector3<float> mMin = Wm4::Vector3<float>::ZERO;
    Wm4::Vector3<float> mMax = Wm4::Vector3<float>::ZERO;
};

}  // namespace kx
