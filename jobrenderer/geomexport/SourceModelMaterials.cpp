/*
 * Gives a source model's meshes their materials by decoding the material number in each mesh name.
 * SourceModelMaterials::apply collects the meshes, turns each number into a material build id
 * through the source model's table, and asks materialOf for the decoded state. That state is kept
 * in mStates, so meshes with the same id share one object, across calls too.
 */
#include "jobrenderer/geomexport/SourceModelMaterials.h"

#include <vector>

#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqMirror.h"

namespace geomexport {

// The map entry is made before the search, so an id with no record, or one that does not decode,
// stays null and is not searched again.
kx::kxMaterialState* SourceModelMaterials::materialOf(uint32_t buildId) {
    const auto known = mStates.find(buildId);
    if (known != mStates.end()) return known->second.get();
    kx::kxPointer<kx::kxMaterialState>& state = mStates[buildId];
    for (const zq::zqGeometricDbCache::MaterialRecord& record : mDb->getMaterials()) {
        if (record.buildId != buildId) continue;
        kx::kxPointer<kx::kxMaterialState> decoded(new kx::kxMaterialState());
        if (zq::zqMirror::Db2Material(reinterpret_cast<const uint8_t*>(record.record.data()),
                                      record.record.size(), *decoded)) {
            decoded->SetName("Material" + std::to_string(buildId));
            state = decoded;
        }
        break;
    }
    return state.get();
}

bool SourceModelMaterials::apply(kx::kxNode& node, int32_t sourceModelId, std::string& error) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, &node, false);
    const bool withTable = mDb != nullptr && mDb->isValid();
    const std::vector<uint32_t> table =
        withTable ? mDb->getSourceModelMaterialTable(uint32_t(sourceModelId)) : std::vector<uint32_t>();
    for (kx::kxTriMesh* mesh : meshes) {
        uint32_t position = 0;
        std::string rest;
        if (!zq::zqMirror::ExtractMaterialIdFromName(mesh->GetName(), position, rest)) continue;
        // With a table of 3 ids, position 2 is the last valid one and 3 fails. The test precedes
        // the rename, so the refused mesh keeps its full name.
        if (withTable && position >= table.size()) {
            error = "Material index " + std::to_string(position) + " of mesh '" + mesh->GetName() +
                    "' is beyond the " + std::to_string(table.size()) + " materials of source model " +
                    std::to_string(sourceModelId);
            return false;
        }
        mesh->SetName(rest);
        if (!withTable) continue;
        if (kx::kxMaterialState* material = materialOf(table[position])) mesh->setMaterialState(material);
    }
    return true;
}

}  // namespace geomexport
