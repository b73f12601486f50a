#pragma once
// Stream factories of the scene content classes (nodes, geometries, buffers, metadata).
//
// Files: kxAttributes.cpp (layouts), kxVertexBuffer.cpp, kxIndexBuffer.cpp, kxSpatial.cpp
// (placements, dirty words, metadata list), kxNode.cpp, kxGeometry.cpp (kxBaseGeometry,
// kxGeometry, kxTriMesh, kxLine), kxMetadata.cpp (outline and feature metadata, outline builder),
// kxSceneContent.cpp (this header).

#include <string>

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxRtti.h"

namespace kx {

class kxBaseStream;
class kxRttiInterface;

// Registers the factory of every scene content class under its type name; idempotent and
// thread-safe. Object streams that may hold scene content call it before loading.
void RegisterSceneContentFactories();

namespace impl {
// An optional member object: a presence byte, then the object (kxBaseStream::SaveObject).
bool SaveOptionalObject(kxBaseStream& stream, const kxRttiInterface* object);
// Reads what SaveOptionalObject wrote. object receives a new object (no reference) or null for an
// absent one; false on a stream error.
bool LoadOptionalObject(kxBaseStream& stream, kxRttiInterface*& object);

// LoadOptionalObject into a typed holder; an object of another type fails the load.
template <class T>
bool LoadOptionalMember(kxBaseStream& stream, kxPointer<T>& member, const char* what) {
    kxRttiInterface* object = nullptr;
    if (!LoadOptionalObject(stream, object)) {
        return false;
    }
    T* typed = DynamicCast<T>(object);
    if (object != nullptr && typed == nullptr) {
        delete object;
        stream.setError(std::string("Fail to load ") + what + ": unexpected object type");
        return false;
    }
    member = typed;
    return true;
}
}  // namespace impl

}  // namespace kx
