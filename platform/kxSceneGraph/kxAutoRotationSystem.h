#pragma once
// Auto-rotation system: the area-weighted moments of a set of triangles, from which the frame that
// fits them best (their principal axes) is computed. A plain value: copy it freely. Systems of
// several pieces add up, each carried into a common frame by addTransformedSystem.
//
// kxAutoRotationSystemMD carries one system as metadata of a mesh.

#include <cstdint>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMetadataInterface.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxAutoRotationSystem {
public:
    kxAutoRotationSystem() { clear(); }

    void clear();
    bool isEmpty() const { return mArea <= 0.0; }

    // Adds the triangles of the two buffers (32-bit indices, positions as stored). Stops and returns
    // false when *cancelFlag (may be null) becomes true; false too for missing or unloaded buffers.
    bool pushTriangles(const kxVertexBuffer* vertices, const kxIndexBuffer* indices, const bool* cancelFlag);
    // Adds other as seen through transformation (its triangles moved by it).
    void addTransformedSystem(const kxAutoRotationSystem& other,
                              const kxGenericTransformation<float>& transformation);
    // Unit axes of the best frame, right-handed: the principal directions of the triangles by
    // decreasing spread. The world axes for an empty system.
    void computeBestFrame(Wm4::Vector3<float>& axis0, Wm4::Vector3<float>& axis1,
                          Wm4::Vector3<float>& axis2) const;

private:
    double mArea;          // Σ triangle areas
    double mFirst[3];      // Σ ∫ p dA
    double mSecond[3][3];  // Σ ∫ p pᵀ dA
};

class kxAutoRotationSystemMD : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 12;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxAutoRotationSystemMD() : kxMetadataInterface(MetadataTypeId) {}

    kxAutoRotationSystem system;
};

}  // namespace kx
