/*
 * Reduces the meshes to one per distinct material. extractMaterials assigns each mesh the index of
 * its serialised material, and mergePerSubMaterial uses these indices to group, bake and attach
 * the meshes. While merging it rewrites each source mesh's location to the child and index range
 * that now hold it.
 */
#include <map>

#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqMirror.h"

namespace zq {

// Materials count as equal when their serialised bytes match, so meshes with materials A, B, A get
// indices 0, 1, 0. materials is not cleared: new indices continue from its size, but duplicates
// are looked for only among the meshes of this call.
void extractMaterials(const MeshList& meshes, std::vector<uint32_t>& materialIndex,
                      std::vector<std::vector<uint8_t>>& materials) {
    materialIndex.clear();
    materialIndex.reserve(meshes.size());
    std::map<std::vector<uint8_t>, uint32_t> seen;
    std::vector<uint8_t> bytes;
    for (const kx::kxPointer<kx::kxTriMesh>& mesh : meshes) {
        zqMirror::Material2Db(mesh->getMaterialState(), bytes);
        const auto found = seen.find(bytes);
        if (found != seen.end()) {
            materialIndex.push_back(found->second);
            continue;
        }
        const uint32_t index = uint32_t(materials.size());
        materials.push_back(bytes);
        seen.emplace(bytes, index);
        materialIndex.push_back(index);
    }
}

// Takes one material index per mesh, and each material below materialCount must have at least one
// mesh. On failure the target and both maps may already be partly changed.
bool mergePerSubMaterial(const MeshList& meshes, const std::vector<uint32_t>& materialIndex,
                         uint32_t materialCount, kx::kxNode& target, std::vector<uint32_t>& geometryMaterials,
                         LocationMap& locations, MeshMap& meshMap) {
    if (meshes.size() != materialIndex.size()) {
        KX_LOG_CRITICAL(nullptr) << "mergePerSubMaterial : mesh and material array have different sizes "
                                 << uint64_t(meshes.size()) << " != " << uint64_t(materialIndex.size());
        return false;
    }
    // The target has to start empty: one child is attached per material in ascending order, so the
    // child position equals the material index.
    if (target.GetQuantity() > 0) {
        KX_LOG_CRITICAL(nullptr) << "mergePerSubMaterial : nothing to merge";
        return false;
    }
    if (materialCount == 0) return true;
    std::vector<MeshList> groups(materialCount);
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (materialIndex[i] >= materialCount) {
            KX_LOG_CRITICAL(nullptr) << "mergePerSubMaterial : material index out of range "
                                     << uint64_t(materialIndex[i]);
            return false;
        }
        groups[materialIndex[i]].push_back(meshes[i]);
    }
    for (uint32_t m = 0; m < materialCount; ++m) {
        MeshList& group = groups[m];
        if (group.empty()) {
            KX_LOG_CRITICAL(nullptr) << "mergePerSubMaterial : mesh " << uint64_t(m) << " is empty";
            return false;
        }
        // The meshes are dropped once merged: a lone one gives its buffers rather than copies.
        kx::kxPointer<kx::kxTriMesh> merged(kx::kxMeshUtils::BakeAndMergeMeshes<kx::kxTriMesh>(group, true));
        if (!merged) {
            KX_LOG_CRITICAL(nullptr) << "mergePerSubMaterial : BakeAndMergeMeshes failed";
            return false;
        }
        merged->setMaterialState(group.front()->getMaterialState());
        merged->SetName(group.front()->GetName());
        merged->UpdateWorldData();
        merged->UpdateMS(false, false, -2);
        merged->markChanged();
        SourceModelPsMetadata::IndexRange range;
        // Walks the group in the order it was passed to the merge, so the ranges follow one
        // another. With index counts 30 and 12, the second range starts 30 after the first.
        for (const kx::kxPointer<kx::kxTriMesh>& mesh : group) {
            const auto placed = meshMap.find(mesh.get());
            if (placed == meshMap.end()) {
                KX_LOG_CRITICAL(nullptr) << "mergePerSubMaterial : failed to locate mesh in tri mesh map";
                return false;
            }
            const auto location = locations.find(placed->second);
            if (location == locations.end()) {
                KX_LOG_CRITICAL(nullptr) << "mergePerSubMaterial : failed to locate mesh in index map";
                return false;
            }
            // Erased only after its value has served to find the location. A mesh listed twice is
            // therefore not found the second time, and the merge fails.
            meshMap.erase(placed);
            range.count = uint32_t(mesh->getIBuffer()->GetIndexQuantity());
            location->second.childPos = uint32_t(target.GetQuantity());
            location->second.ranges.assign(1, range);
            range.start += range.count;
        }
        // Releases this group's hold on the source meshes before the next material is merged;
        // their name and material state were read above.
        group.clear();
        merged->SetName(zqMirror::PreFixNameWithMaterialId(merged->GetName(), m));
        target.AttachChild(merged.get());
        geometryMaterials.push_back(m);
    }
    return true;
}

}  // namespace zq
