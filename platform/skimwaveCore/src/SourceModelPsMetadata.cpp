#include "skimwaveCore/SourceModelPsMetadata.h"

#include <mutex>

#include "kxSceneGraph/kxBaseStream.h"

namespace zq {

const kx::kxRtti SourceModelPsMetadata::TYPE("zq.SourceModelPsMetadata", &kx::kxMetadataInterface::TYPE);

void RegisterStreamingCoreFactories() {
    static std::once_flag once;
    std::call_once(once, [] {
        kx::kxRttiInterface::RegisterFactoryFunction(SourceModelPsMetadata::TYPE.GetName(),
                                                     &SourceModelPsMetadata::Factory);
    });
}

SourceModelPsMetadata::~SourceModelPsMetadata() = default;

bool SourceModelPsMetadata::Save(kx::kxBaseStream& stream) const {
    return kx::kxObject::Save(stream) && stream.writele(4, 1, &subPartLevelMask) &&
           stream.writeString(originalPsInfo);
}

bool SourceModelPsMetadata::Load(kx::kxBaseStream& stream) {
    return kx::kxObject::Load(stream) && stream.readle(4, 1, &subPartLevelMask) &&
           stream.readString(originalPsInfo);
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
