/*
 * Gives export scene nodes a metadata object that lives in memory only: the stream methods log a
 * CRITICAL line and set the stream's error before the base class runs, and names are neither
 * stored nor returned.
 */
#include "jobrenderer/geomexport/ExportTmpMetadata.h"

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace solvers {

namespace {

void refuseStreaming(kx::kxBaseStream& stream) {
    KX_LOG_CRITICAL(nullptr) << "ExportTmpMetadata is not designed to be streamed";
    stream.setStreamError();
}

}  // namespace

const kx::kxRtti ExportTmpMetadata::TYPE("kxCore.ExportTmpMetadata", &kx::kxMetadataInterface::TYPE);

ExportTmpMetadata::ExportTmpMetadata() : kx::kxMetadataInterface(MetadataTypeId), workingSetScale(1, 1, 1) {}

ExportTmpMetadata::~ExportTmpMetadata() = default;

// The return value is the base class's, so the refusal shows in the stream's error state, not
// necessarily here.
bool ExportTmpMetadata::Load(kx::kxBaseStream& stream) {
    refuseStreaming(stream);
    return kx::kxMetadataInterface::Load(stream);
}

bool ExportTmpMetadata::PostLink(kx::kxBaseStream& stream) {
    refuseStreaming(stream);
    return kx::kxMetadataInterface::PostLink(stream);
}

bool ExportTmpMetadata::Save(kx::kxBaseStream& stream) const {
    refuseStreaming(stream);
    return kx::kxMetadataInterface::Save(stream);
}

// A null target receives a new object; a given one has to derive from TYPE, else the result is
// false and it stays untouched.
bool ExportTmpMetadata::Clone(kx::kxRttiInterface*& target) const {
    if (target == nullptr) {
        target = new ExportTmpMetadata();
    } else if (!target->IsDerived(TYPE)) {
        return false;
    }
    return kx::kxMetadataInterface::Clone(target);
}

void ExportTmpMetadata::SetName(const std::string& /*name*/) {}

const std::string& ExportTmpMetadata::GetName() const {
    // Static because the caller gets a reference, which must outlive the call.
    static const std::string empty;
    return empty;
}

}  // namespace solvers
}  // namespace tq
