/*
 * Records which index ranges of which meshes hold the triangles of each original mesh of a scene
 * graph, and cuts those meshes apart again from that record. initializeFromSceneGraph fills the
 * entries from a scene graph and a map of locations; rebuildOriginalPs later turns them into one
 * node with a child mesh per entry. Save and Load move the same fields through a stream in one
 * fixed order, and Factory wraps Load for creation by type name. RegisterStreamingCoreFactories
 * registers that name, so it has to run before the factory can be looked up.
 */
#include "skimwaveCore/SourceModelPsMetadata.h"

#include <cstring>
#include <map>
#include <mutex>

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxMeshUtils.h"

namespace zq {

const kx::kxRtti SourceModelPsMetadata::TYPE("zq.SourceModelPsMetadata", &kx::kxMetadataInterface::TYPE);

void RegisterStreamingCoreFactories() {
    static std::once_flag once;
    // Repeated or concurrent calls register the factory once; a concurrent caller waits until the
    // registration is done.
    std::call_once(once, [] {
        kx::kxRttiInterface::RegisterFactoryFunction(SourceModelPsMetadata::TYPE.GetName(),
                                                     &SourceModelPsMetadata::Factory);
    });
}

namespace {

bool writeBox(kx::kxBaseStream& stream, const Wm4::Box3<float>& box) {
    // Layout: 0 to 2 the center, 3 to 11 the three axes one after the other, 12 to 14 the extents.
    // Component 2 of axis 1 lands at 3 + 3 * 1 + 2 = 8. readBox relies on the same positions.
    float values[15];
    for (int c = 0; c < 3; ++c) {
        values[c] = box.Center[c];
        for (int a = 0; a < 3; ++a) values[3 + 3 * a + c] = box.Axis[a][c];
        values[12 + c] = box.Extent[c];
    }
    return stream.writele(4, 15, values);
}

bool readBox(kx::kxBaseStream& stream, Wm4::Box3<float>& box) {
    float values[15];
    // The values go through a local array, so a failed read leaves the box as it was.
    if (!stream.readle(4, 15, values)) return false;
    for (int c = 0; c < 3; ++c) {
        box.Center[c] = values[c];
        for (int a = 0; a < 3; ++a) box.Axis[a][c] = values[3 + 3 * a + c];
        box.Extent[c] = values[12 + c];
    }
    return true;
}

}  // namespace

// Starts as a box of zero size at the origin with the unit axes, so the stored frame is valid even
// when nobody sets it.
SourceModelPsMetadata::SourceModelPsMetadata() : kx::kxMetadataInterface(MetadataTypeId) {
    mObb.Center = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    for (int a = 0; a < 3; ++a) {
        mObb.Axis[a] = Wm4::Vector3<float>(a == 0 ? 1.0f : 0.0f, a == 1 ? 1.0f : 0.0f, a == 2 ? 1.0f : 0.0f);
        mObb.Extent[a] = 0.0f;
    }
}

SourceModelPsMetadata::~SourceModelPsMetadata() = default;

bool SourceModelPsMetadata::initializeFromSceneGraph(
    kx::kxSpatial* root, const std::map<kx::kxTriMesh*, GeometryDataLocation>& locations,
    int32_t subGeometryLevel) {
    // Clearing comes before the null check, so a null root also drops the entries of an earlier
    // call.
    mEntries.clear();
    subPartLevelMask = subGeometryLevel;
    if (root == nullptr) return false;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, root, false);
    for (kx::kxTriMesh* mesh : meshes) {
        const auto found = locations.find(mesh);
        // One mesh without a location makes the whole record useless for a rebuild, so the entries
        // gathered so far are dropped too.
        if (found == locations.end()) {
            mEntries.clear();
            return false;
        }
        Entry entry;
        // An unnamed mesh takes the name of its nearest named ancestor. The walk ends at the top
        // of the parent chain, not at root, and the name stays empty when nothing on the way has
        // one.
        for (const kx::kxSpatial* named = mesh; named != nullptr && entry.name.empty();
             named = named->GetParent()) {
            entry.name = named->GetName();
        }
        entry.location = found->second;
        mEntries.push_back(std::move(entry));
    }
    return true;
}

bool SourceModelPsMetadata::Save(kx::kxBaseStream& stream) const {
    // The order of these writes is the stream format, and Load must repeat it exactly. A failure
    // stops at once and can leave part of the record in the stream.
    if (!kx::kxObject::Save(stream) || !stream.writele(4, 1, &subPartLevelMask) ||
        !stream.writeString(originalPsInfo) || !writeBox(stream, mObb) || !stream.writele(4, 1, &mSag) ||
        !stream.writele(4, 1, &mAngle) || !stream.writele(1, 1, &mCullMode)) {
        return false;
    }
    const uint32_t count = uint32_t(mEntries.size());
    if (!stream.writele(4, 1, &count)) return false;
    for (const Entry& entry : mEntries) {
        const uint32_t rangeCount = uint32_t(entry.location.ranges.size());
        if (!stream.writeString(entry.name) || !stream.writele(4, 1, &entry.location.childPos) ||
            !stream.writele(4, 1, &rangeCount)) {
            return false;
        }
        for (const IndexRange& range : entry.location.ranges) {
            if (!stream.writele(4, 1, &range.start) || !stream.writele(4, 1, &range.count)) return false;
        }
    }
    return true;
}

bool SourceModelPsMetadata::Load(kx::kxBaseStream& stream) {
    uint32_t count = 0;
    // Values are read straight into the members, so a failed Load leaves the object partly
    // changed; Factory deletes it in that case. The count is checked at 12 bytes per entry before
    // reserve relies on it.
    if (!kx::kxObject::Load(stream) || !stream.readle(4, 1, &subPartLevelMask) ||
        !stream.readString(originalPsInfo) || !readBox(stream, mObb) || !stream.readle(4, 1, &mSag) ||
        !stream.readle(4, 1, &mAngle) || !stream.readle(1, 1, &mCullMode) || !stream.readle(4, 1, &count) ||
        !stream.canRead(12, int64_t(count))) {
        return false;
    }
    mEntries.clear();
    mEntries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Entry entry;
        uint32_t rangeCount = 0;
        if (!stream.readString(entry.name) || !stream.readle(4, 1, &entry.location.childPos) ||
            !stream.readle(4, 1, &rangeCount) || !stream.canRead(8, int64_t(rangeCount))) {
            return false;
        }
        // Each range takes 8 bytes, a start and a count, which is the size the canRead check above
        // multiplies by rangeCount.
        for (uint32_t r = 0; r < rangeCount; ++r) {
            IndexRange range;
            if (!stream.readle(4, 1, &range.start) || !stream.readle(4, 1, &range.count)) return false;
            entry.location.ranges.push_back(range);
        }
        mEntries.push_back(std::move(entry));
    }
    return true;
}

namespace {

uint32_t indexAt(const kx::kxIndexBuffer& indices, size_t position) {
    // 32-bit indices are read as an array, 16-bit ones by byte offset: position 5 starts at byte
    // 10. memcpy avoids any assumption about alignment.
    if (indices.GetIndexType() == kx::kxIndexBuffer::IBT_32BIT) return indices.GetData()[position];
    uint16_t index;
    std::memcpy(&index, static_cast<const unsigned char*>(indices.GetRawData()) + position * 2, 2);
    return index;
}

// One entry's triangles of source as a mesh of their own vertices; null when a range or an index is
// out of bounds.
kx::kxTriMesh* entryMesh(const kx::kxTriMesh& source, const SourceModelPsMetadata::Entry& entry) {
    const kx::kxVertexBuffer* vertices = source.getVBuffer();
    const kx::kxIndexBuffer* indices = source.getIBuffer();
    if (vertices == nullptr || indices == nullptr || !vertices->isCPUDataLoaded() ||
        !indices->isCPUDataLoaded()) {
        return nullptr;
    }
    const uint64_t indexCount = uint64_t(indices->GetIndexQuantity());
    const uint32_t vertexCount = uint32_t(vertices->GetVertexQuantity());
    std::vector<uint32_t> picked;
    for (const SourceModelPsMetadata::IndexRange& range : entry.location.ranges) {
        // The sum is taken in 64 bits: a start of 4294967295 with a count of 2 would wrap to 1 in
        // 32 bits and pass the check.
        if (uint64_t(range.start) + range.count > indexCount) return nullptr;
        // Only whole triangles are taken: a count of 8 gives 8 / 3 * 3 = 6 indices.
        for (uint32_t i = 0; i < range.count / 3 * 3; ++i) {
            const uint32_t index = indexAt(*indices, size_t(range.start) + i);
            // The index later selects the bytes to copy from the vertex buffer, so it must be in
            // range before it is kept.
            if (index >= vertexCount) return nullptr;
            picked.push_back(index);
        }
    }
    // The map holds each used vertex once, sorted by its old index, so vertices keep their source
    // order. Picked 7, 2, 9 become 2 -> 0, 7 -> 1, 9 -> 2, and the new triangle is 1, 0, 2.
    std::map<uint32_t, uint32_t> renumbered;
    for (uint32_t index : picked) renumbered.emplace(index, 0u);
    uint32_t next = 0;
    for (auto& slot : renumbered) slot.second = next++;
    auto* compact = new kx::kxVertexBuffer(vertices->GetAttributes(), int(renumbered.size()));
    const size_t size = size_t(vertices->GetVertexSize());
    for (const auto& slot : renumbered) {
        // Vertices are copied whole by their stride, so all attributes of a vertex stay together.
        std::memcpy(compact->GetData() + size * slot.second, vertices->GetData() + size * slot.first, size);
    }
    auto* triangles = new kx::kxIndexBuffer(int(picked.size()), kx::kxIndexBuffer::IBT_32BIT);
    for (size_t i = 0; i < picked.size(); ++i) triangles->GetData()[i] = renumbered[picked[i]];
    // The mesh is returned as a raw pointer; rebuildOriginalPs puts it in a kxPointer at once.
    auto* mesh = new kx::kxTriMesh(compact, triangles);
    mesh->SetName(entry.name);
    mesh->setMaterialState(source.getMaterialState());
    return mesh;
}

}  // namespace

bool SourceModelPsMetadata::rebuildOriginalPs(const std::vector<kx::kxTriMesh*>& meshes,
                                              kx::kxPointer<kx::kxNode>& out) const {
    if (mEntries.empty()) return false;
    kx::kxPointer<kx::kxNode> rebuilt(new kx::kxNode());
    if (!meshes.empty() && meshes.front() != nullptr && meshes.front()->GetParent() != nullptr) {
        rebuilt->SetName(meshes.front()->GetParent()->GetName());
    }
    for (const Entry& entry : mEntries) {
        // childPos is a position in meshes, so the caller must pass them in the order the
        // locations were made for. A position past the end or a null mesh fails the whole rebuild.
        if (entry.location.childPos >= meshes.size() || meshes[entry.location.childPos] == nullptr)
            return false;
        kx::kxPointer<kx::kxTriMesh> mesh(entryMesh(*meshes[entry.location.childPos], entry));
        if (mesh == nullptr) return false;
        rebuilt->AttachChild(mesh.get());
    }
    // Assigned last, so out keeps its former value on every failure.
    out = rebuilt;
    return true;
}

kx::kxRttiInterface* SourceModelPsMetadata::Factory(kx::kxBaseStream& stream) {
    SourceModelPsMetadata* metadata = new SourceModelPsMetadata();
    if (!metadata->Load(stream)) {
        delete metadata;
        return nullptr;
    }
    return metadata;
}

}  // namespace zq
