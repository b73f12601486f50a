/*
 * Loads a saved scene of source model meshes, converts each mesh and groups it by source model id,
 * stamps one transformed copy per instance, and merges the copies into one geometry for culled
 * models and one for the others. Each group's cull mode must be settled before instantiation,
 * because it picks both the winding and the list a copy goes to. The overload that takes an output
 * path runs the node-building one and saves its result. Failures set mLastError, while a cancel
 * noticed between steps returns false and leaves that text as it was.
 */
#include "streaming/loader/zqLowDefModelBuilder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "streaming/loader/zqGeometryConversion.h"

namespace zq {

namespace {

using MeshList = std::vector<kx::kxPointer<kx::kxTriMesh>>;

// Marks a group without a converted mesh; the first one replaces it with the mode from its
// metadata.
constexpr uint8_t kCullUnknown = 3;

// Converted meshes of one source model, whose id is the group's index in the vector.
struct SourceModelMeshGroup {
    uint8_t cullMode = kCullUnknown;
    MeshList meshes;
};

std::string since(int64_t start) {
    return kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1, true);
}

// The whole name as a C integer (automatic base) that fits 32 bits signed; 0 otherwise.
int64_t sourceModelIdOf(const std::string& name) {
    // Result 0 is ambiguous: unnamed, non-numeric and out-of-range names share it with a literal
    // "0".
    if (name.empty()) return 0;
    // strtoll signals overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    char* end = nullptr;
    // Base 0 reads "0x10" as 16 and "010" as 8; "12a" stops at the 'a', fails the end test and
    // gives 0.
    const long long value = std::strtoll(name.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
    return value;
}

// Returns the first entry with the matching type id, still owned by parent, or null when there is
// none.
const SourceModelPsMetadata* cullMetadataOf(const kx::kxSpatial& parent) {
    for (uint32_t i = 0; i < parent.getMetadataCount(); ++i) {
        kx::kxMetadataInterface* entry = parent.getMetadataAt(i);
        if (entry != nullptr && entry->GetMetadataTypeId() == SourceModelPsMetadata::MetadataTypeId)
            return dynamic_cast<const SourceModelPsMetadata*>(entry);
    }
    return nullptr;
}

// A copy of merged's vertices placed by xform (translation, then the matrix row by row), the fog
// set to id.
kx::kxPointer<kx::kxVertexBuffer> placedCopy(const kx::kxVertexBuffer& merged, const float* xform,
                                             uint32_t id) {
    const kx::kxAttributes& layout = merged.GetAttributes();
    kx::kxPointer<kx::kxVertexBuffer> copy = new kx::kxVertexBuffer(layout, merged.GetVertexQuantity());
    // Copies everything first, so attributes other than position, normal and fog pass through
    // unchanged.
    std::memcpy(copy->GetData(), merged.GetData(), merged.GetDataSize());
    const float* t = xform;
    const float* m = xform + 3;
    // Exact only because the caller has already rejected ids above kMaxFogId.
    const float fog = float(id);
    const size_t stride = size_t(layout.GetVertexSize());
    for (int v = 0; v < copy->GetVertexQuantity(); ++v) {
        unsigned char* vertex = copy->GetData() + size_t(v) * stride;
        float p[3], n[3], q[3];
        std::memcpy(p, vertex + layout.GetPositionOffset(), 12);
        // With t = (10, 0, 0) and rows (0, -1, 0), (1, 0, 0), (0, 0, 1), the point (2, 3, 4)
        // becomes (7, 2, 4). The result goes to q because each row still reads all of p.
        for (int r = 0; r < 3; ++r)
            q[r] = float(double(m[3 * r]) * p[0] + double(m[3 * r + 1]) * p[1] + double(m[3 * r + 2]) * p[2] +
                         t[r]);
        std::memcpy(vertex + layout.GetPositionOffset(), q, 12);
        // Normals take the matrix alone, since a translation must not shift a direction.
        if (layout.GetNormalChannels() == 3) {
            std::memcpy(n, vertex + layout.GetNormalOffset(), 12);
            for (int r = 0; r < 3; ++r)
                q[r] = float(double(m[3 * r]) * n[0] + double(m[3 * r + 1]) * n[1] +
                             double(m[3 * r + 2]) * n[2]);
            std::memcpy(vertex + layout.GetNormalOffset(), q, 12);
        }
        // Written without a channel check, so merged must carry a fog channel.
        std::memcpy(vertex + layout.GetFogOffset(), &fog, 4);
    }
    return copy;
}

// Only the sign matters to the caller: diag(-1, 1, 1) gives -1, a mirroring, while diag(-1, -1, 1)
// gives +1, a plain rotation.
double determinant(const float* xform) {
    const float* m = xform + 3;
    return double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7]) -
           double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) +
           double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
}

}  // namespace

kx::kxPointer<kx::kxIndexBuffer> zqLowDefModelBuilder::flipTriangleWinding(const kx::kxIndexBuffer& indices) {
    kx::kxPointer<kx::kxIndexBuffer> flipped = new kx::kxIndexBuffer(indices.GetIndexQuantity());
    const int count = indices.GetIndexQuantity();
    uint32_t* to = flipped->GetData();
    for (int i = 0; i < count; ++i) {
        // 16-bit input is read through the raw pointer and widened, because the new buffer is
        // filled as 32-bit.
        const uint32_t value = indices.GetIndexType() == kx::kxIndexBuffer::IBT_32BIT
                                   ? indices.GetData()[i]
                                   : uint32_t(static_cast<const uint16_t*>(indices.GetRawData())[i]);
        to[i] = value;
    }
    // 0 1 2 2 1 3 becomes 0 2 1 2 3 1; one or two leftover indices at the end stay as they are.
    for (int i = 0; i + 2 < count; i += 3) std::swap(to[i + 1], to[i + 2]);
    return flipped;
}

bool zqLowDefModelBuilder::buildLowDefGemetricModelUtf8(const std::string& inPath,
                                                        kx::kxPointer<kx::kxNode>& out,
                                                        uint32_t geometryFormat,
                                                        const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::kxAttributes startLayout;
    // Requests the fog channel up front, so that placedCopy has somewhere to store the instance
    // id.
    startLayout.SetFogChannels(1);
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    std::vector<SourceModelMeshGroup> groups(mDb.isValid() ? mDb.getSourceModelCount() : 1);

    // The file: either saved form, read through the caller's cancel interface.
    if (FILE* file = std::fopen(inPath.c_str(), "rb")) {
        // Opened only to tell an unreadable path from a file whose content fails to load.
        std::fclose(file);
    } else {
        mLastError = "Fail to open file " + inPath;
        return false;
    }
    kx::kxProgressNotifierCancelSupportOnly loadCancel;
    loadCancel.setParentCancelInterface(&cancel);
    kx::kxPointer<kx::kxObject> loaded;
    std::string error;
    kx::kxNode* root = nullptr;
    // root and the mesh pointers gathered below are raw, so loaded must stay alive until the
    // conversion is done.
    if (!GeometryDriverHelper::loadData(inPath, loaded, &loadCancel, false, &error) ||
        (root = kx::DynamicCast<kx::kxNode>(loaded.get())) == nullptr) {
        mLastError = "Fail to load source file";
        return false;
    }
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, root, false);
    KX_LOG_DEBUG("zqgeom") << "LowDefModelBuilder load geometry data in " << since(start);

    // Each mesh converted alone, into its source model's group.
    const int64_t materialsStart = kx::kxSystemUtils::GetTimeBaseMs();
    const uint32_t normalFormat = mProperties.getNormalFormat();
    for (kx::kxTriMesh* mesh : meshes) {
        if (cancel.shouldCancel()) return false;
        // The id and the cull mode both come from the parent, so a mesh without one cannot be
        // placed in a group.
        kx::kxSpatial* parent = mesh != nullptr ? mesh->GetParent() : nullptr;
        if (parent == nullptr) {
            mLastError = "Unexpected trimesh";
            return false;
        }
        const int64_t id = sourceModelIdOf(parent->GetName());
        const SourceModelPsMetadata* metadata = cullMetadataOf(*parent);
        if (metadata == nullptr) {
            mLastError = "Missing source model metadata for culling mode";
            return false;
        }
        // With 5 source models ids 0 to 4 pass; without a valid database there is one group and
        // only id 0 passes.
        if (id < 0 || uint64_t(id) >= groups.size()) {
            mLastError = "Invalid source model build id";
            return false;
        }
        const std::vector<uint32_t> materials = id != 0 && mDb.isValid()
                                                    ? mDb.getSourceModelMaterialTable(uint32_t(id))
                                                    : std::vector<uint32_t>();
        kx::kxPointer<kx::kxIndexBuffer> ib;
        kx::kxPointer<kx::kxVertexBuffer> vb;
        // A mesh that yields no geometry is skipped without failing the build, and its cull mode
        // is not recorded.
        if (!zqLoader::convertMeshesToGeometry({mesh}, materials, startLayout, normalFormat, 0, ib, vb,
                                               nullptr, cancel))
            continue;
        kx::kxPointer<kx::kxTriMesh> converted = new kx::kxTriMesh(vb.get(), ib.get());
        converted->SetName(mesh->GetName());
        SourceModelMeshGroup& group = groups[size_t(id)];
        group.meshes.push_back(converted);
        // Winding and target list are chosen once for the whole group, so all its converted meshes
        // must agree.
        if (group.cullMode == kCullUnknown) {
            group.cullMode = metadata->getGeometryCullMode();
        } else if (group.cullMode != metadata->getGeometryCullMode()) {
            mLastError = "Inconsistent cull mode set for source model " + std::to_string(id);
            return false;
        }
    }
    KX_LOG_DEBUG("zqgeom") << "LowDefModelBuilder load materials in " << since(materialsStart);

    const int64_t iteratorStart = kx::kxSystemUtils::GetTimeBaseMs();
    zqGeometricDbCache::SrcModelWithInstancesIterator it(mDb);
    KX_LOG_DEBUG("zqgeom") << "LowDefModelBuilder initialize source model iterator in "
                           << since(iteratorStart);

    // Instantiation: one placed copy per instance, its winding by cull mode and mirroring.
    const int64_t instancesStart = kx::kxSystemUtils::GetTimeBaseMs();
    // Same layout as a placement record: translation first, then the three matrix rows.
    static const float kIdentity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    MeshList culled, unculled;
    for (; it.isNext() && !cancel.shouldCancel(); ++it) {
        const uint32_t id = it.getSourceModelBuildId();
        if (id >= groups.size() || groups[id].meshes.empty()) continue;
        const SourceModelMeshGroup& group = groups[id];
        kx::kxPointer<kx::kxTriMesh> merged =
            kx::kxMeshUtils::BakeAndMergeMeshes<kx::kxTriMesh>(group.meshes);
        if (!merged) continue;
        // Built at most once per source model, on first need, then shared by all its instances
        // that need it.
        kx::kxPointer<kx::kxIndexBuffer> flipped;
        for (uint32_t instance : it.getInstances()) {
            // Leaves the inner loop only; the outer condition and the test after the loops
            // complete the cancel.
            if (cancel.shouldCancel()) break;
            // Beyond this limit ids collide: 16777217 as a float becomes 16777216.
            if (instance > kMaxFogId) {
                mLastError = "Instance id " + std::to_string(instance) +
                             " does not fit the float fog channel (16777216 or more)";
                return false;
            }
            // Instance 0 is never looked up and takes the identity.
            const float* record =
                instance != 0 && mDb.isValid() ? mDb.getGeometryTransformation(instance) : nullptr;
            const float* xform = record != nullptr ? record : kIdentity;
            kx::kxPointer<kx::kxVertexBuffer> copy = placedCopy(*merged->getVBuffer(), xform, instance);
            const bool mirrored = determinant(xform) < 0;
            kx::kxIndexBuffer* indices = merged->getIBuffer();
            // Mode 1 flips unmirrored instances and keeps mirrored ones; the other modes do the
            // opposite, since mirroring already reverses the winding once.
            if ((group.cullMode == 1) != mirrored) {
                if (!flipped) flipped = flipTriangleWinding(*merged->getIBuffer());
                indices = flipped.get();
            }
            (group.cullMode != 0 ? culled : unculled).push_back(new kx::kxTriMesh(copy.get(), indices));
        }
    }
    groups.clear();
    // Without this test a cancelled instantiation would be baked as a partial model.
    if (cancel.shouldCancel()) return false;
    KX_LOG_DEBUG("zqgeom") << "LowDefModelBuilder instanciate in " << since(instancesStart);

    // Baking: each group merged into one geometry of the requested format.
    const int64_t bakeStart = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxPointer<kx::kxNode> model = new kx::kxNode();
    uint64_t memory = 0;
    // This order fixes the child positions: culled at 0, unculled at 1.
    MeshList* lists[2] = {&culled, &unculled};
    for (int g = 0; g < 2; ++g) {
        // The empty node holds the place, so the unculled geometry stays at index 1 even with
        // nothing culled.
        if (lists[g]->empty()) {
            model->AttachChild(new kx::kxNode());
            continue;
        }
        kx::kxPointer<kx::kxGeometry> geometry =
            kx::kxMeshUtils::BakeAndMergeMeshes<kx::kxGeometry>(*lists[g]);
        // Releases the placed copies once they are merged, before the converted buffer is
        // allocated.
        lists[g]->clear();
        kx::kxPointer<kx::kxVertexBuffer> converted;
        if (!geometry ||
            !zqLoader::compactLowDefVertexBuffer(*geometry->getVBuffer(), geometryFormat, converted)) {
            mLastError = "fail to convert geometry to rendering format (" + std::to_string(g) + ")";
            return false;
        }
        // The merged indices are kept, so the converted buffer must hold the vertices in the same
        // order.
        geometry->VBuffer = converted;
        memory += converted->GetDataSize() + geometry->getIBuffer()->GetDataSize();
        model->AttachChild(geometry.get());
    }
    KX_LOG_DEBUG("zqgeom") << "LowDefModelBuilder bake in " << since(bakeStart);
    KX_LOG_DEBUG("memory") << "LowDefModel uses "
                           << kx::kxStringUtils::humanizeNumberGeneric<double>(double(memory), 3, 1, true,
                                                                               true, false)
                           << "B";
    // Assigned after the last failure exit, so callers never receive a partial model.
    out = model;
    return true;
}

// outPath is not written unless the whole build succeeded, and cancel is no longer consulted once
// saving starts.
bool zqLowDefModelBuilder::buildLowDefGemetricModelUtf8(const std::string& inPath, const std::string& outPath,
                                                        uint32_t geometryFormat,
                                                        const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::kxPointer<kx::kxNode> model;
    if (!buildLowDefGemetricModelUtf8(inPath, model, geometryFormat, cancel)) return false;
    std::string error;
    if (!GeometryDriverHelper::saveData(outPath, *model, nullptr, false, &error)) {
        mLastError = "fail to save low def geometric model";
        return false;
    }
    return true;
}

}  // namespace zq
