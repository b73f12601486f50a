#pragma once
// What the version detections of both migration plug-ins share: the versions a detection starts
// from, the build database's version, the version fields of the build files, and the rule that
// merges the versions found into what a detection reports.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/kxIoDevice.h"
#include "migrationCore/MigrationModuleInterface.h"
#include "migrationCore/Version.h"

namespace tq::migration::shared {

// Clears detected, then sets the five versions a detection reports to 0.0.
void startDetectedVersions(VersionDescriptor& detected);

// "TQ_PROJECT_DB" from the build properties' "buildversion" of the database at parameters, into out
// (addOrReplaceVersion); false when the context has no pool, the query fails or there is no valid
// version.
bool readProjectDbVersion(const MigrationContext& context,
                          const kx::pg::kxPostgreConnectionParameters& parameters, VersionDescriptor& out);

// A little-endian u32 read from device; missing bytes count as 0. Returns how many bytes arrived.
size_t readU32(kx::kxIoDevice& device, uint32_t& value);
// A stored number as a version number; numbers beyond int make no version (a damaged file).
bool versionNumber(uint32_t stored, int& number);
// The version name major.minor into list, unless one of the numbers makes no version.
void appendVersion(VersionMultiContainer& list, const char* name, uint32_t major, uint32_t minor = 0);
// The first u32 of the file at path through a decompressor of deviceType (kxIoDeviceDelegable); false
// when it cannot be had whole.
bool readFirstU32(const std::string& path, int deviceType, uint32_t& value);

bool endsWith(const std::string& text, const std::string& tail);
// A geometry pack's file name without its ".bin": "high", "high_*" or "low_*".
bool isGeometryPackName(const std::string& base);

// Walks `found` in order: a version the module accepts exactly goes into `out`
// (addOrReplaceVersion); else one it targets exactly is skipped; any other goes into `out`. Last, the
// first found version is put once more, so that of entries sharing one name the first one stays.
// Nothing happens when `found` is empty.
void mergeDetectedVersions(const VersionDescriptor& targets, const VersionMultiContainer& accepted,
                           const VersionMultiContainer& found, VersionDescriptor& out);

}  // namespace tq::migration::shared
