#pragma once
// Status bits of the part instances (the "statusbitfield" of the part-instance tables): set by
// instancing, by the generation-data download, by the low-definition marking and by propagation,
// which carries the error and restriction bits up to every ancestor. Both walks run on one thread
// while nothing else touches the tree, and poll cancel before descending into each child.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/records/InstanceGraphRecords.h"
#include "kxSystem/kxVariant.h"

namespace tq {

enum PartInstanceStatusFlag : uint16_t {
    PISF_ConversionGeometryMissing = 0x0002,
    PISF_ConversionGeometryPropagated = 0x0004,
    PISF_InstanciationErrorPartMissing = 0x0008,
    PISF_InstanciationErrorLoopDetectedOrDepthLimitReached = 0x0010,
    PISF_InstanciationErrorPropagated = 0x0020,
    PISF_AccessRestricted = 0x0040,
    PISF_ContainsAccessRestrictedSubParts = 0x0080,
    PISF_MutualizedWithXFormTolerance = 0x0200,
    PISF_InstanciationErrorPartMalformed = 0x0400,
    PISF_RepresentedInStaticLD = 0x1000,
    PISF_RepresentedInDynamicLD = 0x2000,
};

// The statistics label of a flag ("Geometry missing.", ...); "" for another value.
const char* partInstanceStatusFlagLabel(uint16_t flag);

// Children first: 0x0040 on nodes with an access restriction (a non-zero extra-tag field), then
// 0x0004, 0x0020 and 0x0080 on the parents of nodes carrying the bits they stand for. False when
// cancelled.
bool propagateStatusFlags(server::instancegraph::InstanceTreeNode* node,
                          const kx::kxCancelInterfaceReadOnly& cancel);

// 0x1000 / 0x2000 on nodes whose geometry instance id has its bit set in the static / dynamic set.
// Ids outside either set are not represented in it. False when cancelled.
bool markLowDefinitionRepresentation(server::instancegraph::InstanceTreeNode* node,
                                     const kx::kxCancelInterfaceReadOnly& cancel,
                                     const std::vector<bool>& staticSet, const std::vector<bool>& dynamicSet);

// Per-flag counts of the rows of one part-instance table.
using StatusFlagCounters = std::map<uint16_t, uint64_t>;
void countStatusFlags(uint16_t field, StatusFlagCounters& counters);
// "status flags.<label><kind> (count)" and " (%)" for the flags a leaf or node table reports.
void writeStatusFlagStatistics(const StatusFlagCounters& counters, bool leaves, uint64_t rows,
                               kx::kxVariant::kxVariantMapImpl& statistics);

}  // namespace tq
