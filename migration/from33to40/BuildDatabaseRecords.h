#pragma once
// The computations of the build database step that need no server: the new source-model id template,
// the cleaning of build tags, configuration numbers and configuration groups.
//
// Files: DirectoryBuildDataMigration.cpp (parseSourceModelMirrorVersion), BuildTags.cpp
// (cleanBuildTags), RestrictionGroups.cpp (configuration numbers and groups).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "migration/from33to40/DocumentMigrationState.h"

namespace tq::migration::ferrylock {

inline constexpr uint32_t kNewSourceModelIdSize = 22;

// The 22-byte id template of "sourcemodelmirrorversion" (version "~" 32 hexadecimal digits): byte 0
// is 1, bytes 1..4 are 0 (the old id goes there), byte 5 the version, bytes 6..21 the mirror id.
// False after the CRITICAL line "Invalid sourcemodelmirrorversion " + value when the value has not
// exactly two parts, the version is not a number from 0 to 255 (decimal, 0x hexadecimal, 0 octal;
// empty reads as 0), or the mirror id is not 32 hexadecimal digits.
bool parseSourceModelMirrorVersion(const std::string& value, std::vector<uint8_t>& idTemplate);

// Build tags: every byte outside "!", 0x23..0x39, 0x3C..0x5B and 0x5D..0x7E becomes "_", then the list
// is sorted bytewise with each value once. replaced: a byte was changed; merged: values were dropped.
void cleanBuildTags(std::vector<std::string>& tags, bool& replaced, bool& merged);
// The WARNING line after a cleaning that replaced bytes.
std::string buildTagsWarning(bool merged);

// confid of each ConfigurationRecord::index: the 1-based position of its document id among
// documentNames (the table's sorted names). False after a CRITICAL line when an index is given twice.
// Configurations whose document is not in the list get no number.
bool configurationIdsByIndex(const std::map<std::string, ConfigurationRecord>& configurations,
                             const std::vector<std::string>& documentNames,
                             std::map<int32_t, int32_t>& confIds);

// One row of "Metadata"."PartInstances" for the configuration groups.
struct InstanceLinkRow {
    int32_t instanceId = 0;
    int32_t parentInstanceId = 0;
    bool isLeaf = false;
    const std::set<int32_t>* confIds = nullptr;  // confid set of the instance's configured link, or null
};

// Configuration groups: range array of the confids shared along each leaf's path to its root (key -1
// alone for a path whose configured links share none) to the mix array of its leaves, keys ordered.
// rows in any order, ids from 1; a leaf with parent 0 is in no group. False after a CRITICAL line when
// an id is out of range or repeated, or a parent chain is longer than the instance count (a cycle).
bool computeConfigurationGroups(const std::vector<InstanceLinkRow>& rows,
                                std::map<std::vector<int32_t>, std::vector<int32_t>>& groups);

}  // namespace tq::migration::ferrylock
