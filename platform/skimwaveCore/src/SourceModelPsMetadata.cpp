#include "skimwaveCore/SourceModelPsMetadata.h"

#include <mutex>

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxMeshUtils.h"

namespace zq {

const kx::kxRtti SourceModelPsMetadata::TYPE("zq.SourceModelPsMetadata", &kx::kxMetadataInterface::TYPE);

void RegisterStreamingCoreFactories() {
    static std::once_flag once;
    std::call_once(once, [] {
        kx::kxRttiInterface::RegisterFactoryFunction(SourceModelPsMetadata::TYPE.GetName(),
                                                     &SourceModelPsMetadata::Factory);
    });
}

namespace {

bool writeBox(kx::kxBaseStream& stream, const Wm4::Box3<float>& box) {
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
    if (!stream.readle(4, 15, values)) return false;
    for (int c = 0; c < 3; ++c) {
        box.Center[c] = values[c];
        for (int a = 0; a < 3; ++a) box.Axis[a][c] = values[3 + 3 * a + c];
        box.Extent[c] = values[12 + c];
    }
    return true;
}

}  // namespace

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
    mEntries.clear();
    subPartLevelMask = subGeometryLevel;
    if (root == nullptr) return false;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, root, false);
    for (kx::kxTriMesh* mesh : meshes) {
        const auto found = locations.find(mesh);
        if (found == locations.end()) {
            mEntries.clear();
            return false;
        }
        Entry entry;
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
        for (uint32_t r = 0; r < rangeCount; ++r) {
            IndexRange range;
            if (!stream.readle(4, 1, &range.start) || !stream.readle(4, 1, &range.count)) return false;
            entry.location.ranges.push_back(range);
        }
        mEntries.push_back(std::move(entry));
    }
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
