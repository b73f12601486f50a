/*
 * Registers the factories for scene content types and gives optional object references a stream
 * format. The factories are keyed by type name, so registration has to come before streams with
 * these types are loaded.
 */
#include "kxSceneGraph/kxSceneContent.h"

#include <cstdint>
#include <mutex>

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxLine.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

void RegisterSceneContentFactories() {
    static std::once_flag once;
    // Repeated calls do nothing, and a concurrent caller waits until the first one has registered
    // everything.
    std::call_once(once, [] {
        kxRttiInterface::RegisterFactoryFunction(kxVertexBuffer::TYPE.GetName(), &kxVertexBuffer::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxIndexBuffer::TYPE.GetName(), &kxIndexBuffer::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxNode::TYPE.GetName(), &kxNode::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxGeometry::TYPE.GetName(), &kxGeometry::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxTriMesh::TYPE.GetName(), &kxTriMesh::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxLine::TYPE.GetName(), &kxLine::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxOutlineMetadata::TYPE.GetName(), &kxOutlineMetadata::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxFeatureMetadata::TYPE.GetName(), &kxFeatureMetadata::Factory);
    });
}

namespace impl {

// Null is written as the single byte 0; an object as the byte 1 followed by its record.
bool SaveOptionalObject(kxBaseStream& stream, const kxRttiInterface* object) {
    const uint8_t present = object != nullptr ? 1 : 0;
    return stream.writele(1, 1, &present) && (object == nullptr || stream.SaveObject(*object));
}

// True with a null object means that none was saved; false means that reading failed. Callers need
// both results to tell the two apart.
bool LoadOptionalObject(kxBaseStream& stream, kxRttiInterface*& object) {
    object = nullptr;
    uint8_t present = 0;
    if (!stream.readle(1, 1, &present)) {
        return false;
    }
    if (present == 0) {
        return true;
    }
    // Any other value, such as 2, is rejected as damaged data before an object is read.
    if (present != 1) {
        stream.setError("Fail to load object: bad presence byte");
        return false;
    }
    object = stream.LoadObject();
    return object != nullptr;
}

}  // namespace impl

}  // namespace kx
