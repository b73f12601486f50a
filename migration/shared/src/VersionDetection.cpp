#include "migrationShared/VersionMerge.h"

namespace tq::migration::shared {

void mergeDetectedVersions(const VersionDescriptor& targets, const VersionMultiContainer& accepted,
                           const VersionMultiContainer& found, VersionDescriptor& out) {
    if (found.empty()) return;
    for (const Version& version : found) {
        if (accepted.containsExactlySameVersion(version)) {
            out.addOrReplaceVersion(version);
        } else if (!targets.containsExactlySameVersion(version)) {
            out.addOrReplaceVersion(version);
        }
    }
    out.addOrReplaceVersion(*found.begin());
}

}  // namespace tq::migration::shared
