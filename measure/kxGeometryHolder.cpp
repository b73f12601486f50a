/*
 * Collects vertex and index buffers, with their transformations, from a buffer pair, a mesh or a
 * whole scene tree for measuring. Buffers are either shared with the caller or duplicated, and
 * initSingle and addGeometry choose duplicates when CPU data is not loaded. For a tree this choice
 * covers the whole holder: once one mesh needs duplicates, recomputeGeometries converts the
 * contents gathered before it. Failure leaves no contents, so a partly filled tree is not kept.
 */
#include "kxGeometryHolder.h"

namespace kx {

namespace {

// A duplicate taking the source's stream information; null when the duplication gives nothing.
template <class Buffer>
Buffer* duplicateWithStreamInfo(const Buffer* source) {
    Buffer* copy = source->duplicate();
    if (copy != nullptr) {
        source->copyStreamInfo(*copy);
    }
    return copy;
}

}  // namespace

kxMeasureGeometryContent::kxMeasureGeometryContent(const kxAutoRotationSystem* system) {
    if (system != nullptr) {
        // The system is copied, so the content does not depend on the lifetime of the caller's
        // object.
        mAutoRotationSystem = std::make_shared<kxAutoRotationSystem>(*system);
    }
}

kxMeasureGeometryContent::~kxMeasureGeometryContent() {
    mAutoRotationSystem.reset();
    mIndexBuffer = nullptr;
    mVertexBuffer = nullptr;
}

kxGeometryHolder::kxGeometryHolder(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                                   const kxGenericTransformation<float>& transformation, bool copyBuffers,
                                   const kxAutoRotationSystem* system)
    : mTransformation(transformation) {
    // initSingle copies mTransformation into the content, so the member has to be set before this
    // call in each constructor that uses it.
    initSingle(vertexBuffer, indexBuffer, copyBuffers, system);
}

kxGeometryHolder::kxGeometryHolder(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                                   const Wm4::Matrix4<float>& matrix, bool transposed, bool copyBuffers,
                                   const kxAutoRotationSystem* system) {
    mTransformation.FromHomogeneousMatrix(matrix, transposed);
    initSingle(vertexBuffer, indexBuffer, copyBuffers, system);
}

// The mesh is dereferenced at once and must not be null; its buffers may be, which leaves the
// holder empty.
kxGeometryHolder::kxGeometryHolder(const kxTriMesh* mesh, bool copyBuffers,
                                   const kxAutoRotationSystem* system)
    : mTransformation(mesh->getWorldTransformation()) {
    initSingle(mesh->getVBuffer(), mesh->getIBuffer(), copyBuffers, system);
}

kxGeometryHolder::kxGeometryHolder(const kxNode* root, bool copyBuffers)
    : mTransformation(root->getWorldTransformation()) {
    // An explicit stack replaces recursion, so deep trees do not use up the call stack. The root
    // must not be null.
    std::vector<const kxNode*> stack{root};
    while (!stack.empty()) {
        const kxNode* node = stack.back();
        stack.pop_back();
        // The children of a level-of-detail node show the same part at different resolutions, so
        // the first one alone is taken: a node with three levels contributes one.
        const int children =
            node->IsDerived(kxLODNode::TYPE) ? (node->GetQuantity() > 0 ? 1 : 0) : node->GetQuantity();
        for (int i = 0; i < children; ++i) {
            const kxSpatial* child = node->GetChild(i);
            if (child == nullptr) continue;
            if (child->IsDerived(kxNode::TYPE)) {
                stack.push_back(static_cast<const kxNode*>(child));
            } else if (child->IsDerived(kxTriMesh::TYPE)) {
                const kxTriMesh* mesh = static_cast<const kxTriMesh*>(child);
                const kxAutoRotationSystemMD* md = mesh->getMetadata<kxAutoRotationSystemMD>();
                // copyBuffers goes in by reference and may come back true, which then holds for
                // the remaining meshes. One mesh that cannot be added empties the whole holder.
                if (mesh->getVBuffer() == nullptr || mesh->getIBuffer() == nullptr ||
                    !addGeometry(mesh->getVBuffer(), mesh->getIBuffer(), mesh->getWorldTransformation(),
                                 md != nullptr ? &md->system : nullptr, copyBuffers)) {
                    fail();
                    return;
                }
            }
        }
    }
}

kxGeometryHolder::~kxGeometryHolder() = default;

// Returns false so that callers can clear and leave in one statement.
bool kxGeometryHolder::fail() {
    mContents.clear();
    return false;
}

void kxGeometryHolder::initSingle(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                                  bool copyBuffers, const kxAutoRotationSystem* system) {
    if (vertexBuffer == nullptr || indexBuffer == nullptr) {
        return;
    }
    // A buffer without CPU data is accepted only if it names a resource file, and then both
    // buffers are duplicated even when the caller asked for sharing.
    if (!vertexBuffer->isCPUDataLoaded()) {
        if (vertexBuffer->getResourceFilePath().empty()) return;
        copyBuffers = true;
    }
    if (!indexBuffer->isCPUDataLoaded()) {
        if (indexBuffer->getResourceFilePath().empty()) return;
        copyBuffers = true;
    }
    kxMeasureGeometryContent content(system);
    content.mTransformation = mTransformation;
    if (copyBuffers) {
        content.mVertexBuffer = duplicateWithStreamInfo(vertexBuffer);
        content.mIndexBuffer = duplicateWithStreamInfo(indexBuffer);
        if (!content.mVertexBuffer || !content.mIndexBuffer) return;
    } else {
        // The content stores non-const pointers, hence the cast; these are the caller's own
        // buffers, so a change made through the content would reach the caller.
        content.mVertexBuffer = const_cast<kxVertexBuffer*>(vertexBuffer);
        content.mIndexBuffer = const_cast<kxIndexBuffer*>(indexBuffer);
    }
    mTotalIndexCount = uint32_t(content.mIndexBuffer->GetIndexQuantity());
    mTotalVertexCount = uint32_t(content.mVertexBuffer->GetVertexQuantity());
    mContents.push_back(std::move(content));
}

bool kxGeometryHolder::addGeometry(const kxVertexBuffer* vertexBuffer, const kxIndexBuffer* indexBuffer,
                                   const kxGenericTransformation<float>& transformation,
                                   const kxAutoRotationSystem* system, bool& copyBuffers) {
    const bool vertexLoaded = vertexBuffer->isCPUDataLoaded();
    const bool indexLoaded = indexBuffer->isCPUDataLoaded();
    // When both buffers are loaded the current mode is kept. Otherwise the unloaded ones need a
    // file path and the holder goes over to duplicates. If two meshes are shared and the third is
    // not loaded, the first two are replaced by duplicates before the third is added.
    if (vertexLoaded && !indexLoaded) {
        if (indexBuffer->getResourceFilePath().empty()) return fail();
        if (!copyBuffers) {
            copyBuffers = true;
            if (!recomputeGeometries()) return fail();
        }
    } else if (!vertexLoaded) {
        if (vertexBuffer->getResourceFilePath().empty()) return fail();
        // Remembered before the flag is set: contents gathered in copying mode are duplicates
        // already and must not be converted again.
        const bool wasCopying = copyBuffers;
        copyBuffers = true;
        if (!indexLoaded && indexBuffer->getResourceFilePath().empty()) return fail();
        if (!wasCopying && !recomputeGeometries()) return fail();
    }
    kxMeasureGeometryContent content(system);
    content.mTransformation = transformation;
    if (copyBuffers) {
        // In copying mode both buffers need a file path, even when their data is loaded, which is
        // stricter than initSingle.
        if (vertexBuffer->getResourceFilePath().empty() || indexBuffer->getResourceFilePath().empty())
            return fail();
        content.mVertexBuffer = duplicateWithStreamInfo(vertexBuffer);
        content.mIndexBuffer = duplicateWithStreamInfo(indexBuffer);
        if (!content.mVertexBuffer || !content.mIndexBuffer) return fail();
    } else {
        content.mVertexBuffer = const_cast<kxVertexBuffer*>(vertexBuffer);
        content.mIndexBuffer = const_cast<kxIndexBuffer*>(indexBuffer);
    }
    // The totals grow after the last point of failure, together with the content they count.
    mTotalIndexCount += uint32_t(content.mIndexBuffer->GetIndexQuantity());
    mTotalVertexCount += uint32_t(content.mVertexBuffer->GetVertexQuantity());
    mContents.push_back(std::move(content));
    return true;
}

bool kxGeometryHolder::recomputeGeometries() {
    for (kxMeasureGeometryContent& content : mContents) {
        // With no contents yet the loop does nothing and the result is true. fail empties the
        // vector being walked, so the function has to return at once without touching content
        // again.
        if (content.mVertexBuffer->getResourceFilePath().empty() ||
            content.mIndexBuffer->getResourceFilePath().empty()) {
            return fail();
        }
        // Both duplicates are made before either member is replaced, so a content does not end up
        // with one old and one new buffer.
        kxPointer<kxVertexBuffer> vertices(duplicateWithStreamInfo(content.mVertexBuffer.get()));
        kxPointer<kxIndexBuffer> indices(duplicateWithStreamInfo(content.mIndexBuffer.get()));
        if (!vertices || !indices) return fail();
        content.mVertexBuffer = vertices;
        content.mIndexBuffer = indices;
    }
    return true;
}

}  // namespace kx
