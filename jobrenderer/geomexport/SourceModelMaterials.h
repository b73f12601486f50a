#pragma once
// The materials a source model's geometry keeps: a stored mesh's name starts with "#<k>#", k the
// position in the source model's material table of the geometric database, whose entry is the build
// id of one of the build's material records. The records are decoded once per job. One thread.

#include <cstdint>
#include <map>
#include <string>

#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"

namespace zq {
class zqGeometricDbCache;
}

namespace geomexport {

class SourceModelMaterials {
public:
    // db may be null or not valid: no mesh then gets a material.
    explicit SourceModelMaterials(const zq::zqGeometricDbCache* db) : mDb(db) {}

    // Every triangle mesh below node takes the material its name's prefix names and loses the prefix;
    // a mesh without prefix, or whose material record is the empty one, keeps what it has. False, with
    // error naming the mesh, for a position beyond the source model's table (node partly done).
    bool apply(kx::kxNode& node, int32_t sourceModelId, std::string& error);

private:
    // The state of a material build id; null for an id without record or with the empty record.
    kx::kxMaterialState* materialOf(uint32_t buildId);

    const zq::zqGeometricDbCache* mDb;
    // Decoded states by material build id (a null entry: nothing to decode), filled on first use.
    std::map<uint32_t, kx::kxPointer<kx::kxMaterialState>> mStates;
};

}  // namespace geomexport
