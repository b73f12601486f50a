#pragma once
// The rule both migration plug-ins apply to merge the versions found in a build into what their
// detection reports.

#include "migrationCore/Version.h"

namespace tq::migration::shared {

// Walks `found` in order: a version the module accepts exactly goes into `out`
// (addOrReplaceVersion); else one it targets exactly is skipped; any other goes into `out`. Last, the
// first found version is put once more, so that of entries sharing one name the first one stays.
// Nothing happens when `found` is empty.
void mergeDetectedVersions(const VersionDescriptor& targets, const VersionMultiContainer& accepted,
                           const VersionMultiContainer& found, VersionDescriptor& out);

}  // namespace tq::migration::shared
