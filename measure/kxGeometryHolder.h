#pragma once
// The pieces of one measured geometry (vertex and index buffers, placement, auto-rotation system),
// either sharing the callers' buffers or holding private copies of every buffer: once one buffer
// has released its CPU data (and can be loaded again from its resource file), the holder copies all
// of them, so that the computation thread can load the data later on its own.
//
// A holder is built on the driving thread and then only read (the computation thread loads missing
// CPU data into its buffers and may release its auto-rotation systems). An empty holder stands for
// a failure: every failure empties the list of pieces (the totals keep their values).

#include <cstdint>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxAutoRotationSystem.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "wm4/Wm4Matrix4.h"
#include "wm4/kxGenericTransformation.h"

namespace kx {

class kxMeasureGeometryContent {
public:
    // system (may be null) is copied.
    explicit kxMeasureGeometryContent(const kxAutoRotationSystem* system);
    ~kxMeasureGeometryContent();
    kxMeasureGeometryContent(kxMeasureGeometryContent&&) = default;
    kxMeasureGeometryContent& operator=(kxMeasureGeometryContent&&) = default;

    kxGenericTransformation<float> mTransformation;             // placement of the piece
    kxPointer<kxVertexBuffer> mVertexBuffer;                    // the piece's vertices
    kxPointer<kxIndexBuffer> mIndexBuffer;                      // its triangle indices
    std::shared_ptr<kxAutoRotationSystem> mAutoRotationSystem;  // private copy, or empty
};

class kxGeometryHolder {
public:
    // One piece. Pointers must not be null; system may be.
    kxGeometryHolder(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                     const kxGenericTransformation<float>& transformation, bool copyBuffers,
                     const kxAutoRotationSystem* system);
    kxGeometryHolder(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                     const Wm4::Matrix4<float>& matrix, bool transposed, bool copyBuffers,
                     const kxAutoRotationSystem* system);
    kxGeometryHolder(const kxTriMesh* mesh, bool copyBuffers, const kxAutoRotationSystem* system);
    // Every triangle mesh under root (depth first; only the first child of a level-of-detail node),
    // each with its world transformation and the auto-rotation system of its metadata.
    kxGeometryHolder(const kxNode* root, bool copyBuffers);
    ~kxGeometryHolder();

    // Appends one piece; false, with the holder emptied, when a buffer cannot be used.
    bool addGeometry(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                     const kxGenericTransformation<float>& transformation, const kxAutoRotationSystem* system,
                     bool& copyBuffers);
    // Replaces every piece's buffers by copies; false, with the holder emptied, on failure.
    bool recomputeGeometries();

    bool isValid() const { return !mContents.empty(); }

    std::vector<kxMeasureGeometryContent> mContents;  // pieces in the order added
    kxGenericTransformation<float> mTransformation;   // placement of the whole geometry
    uint32_t mTotalIndexCount = 0;                    // Σ index counts
    uint32_t mTotalVertexCount = 0;                   // Σ vertex counts

private:
    void initSingle(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer, bool copyBuffers,
                    const kxAutoRotationSystem* system);
    // Holder emptied, false.
    bool fail();
};

}  // namespace kx
