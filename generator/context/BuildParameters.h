#pragma once

// The "build/buildparameters" section of a build's job file, read and checked once by
// BackendParametersParser::parseBuildParameters and then only read.

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "generator/records/XFormTolerance.h"
#include "kxSystem/kxVariant.h"

namespace tq::server {

struct BuildParameters {
    kx::kxVariant applicableConfigurations;  // "applicableconfigurations" as given; null when absent
    std::set<std::string> tags;              // build tags, never empty after a read
    std::set<std::string> extraTags;         // at most 32, none also a build tag; position = tag bit
    std::string rootStructureDocId;
    std::string buildComment;
    std::string generationDate;  // "YYYY-MM-DDTHH:MM:SS+00:00", when the section was read
    int64_t visiblerCount = 0;   // requested number of visibility boxes
    // x min, y min, z min, x max, y max, z max, in the build's unit.
    float modelAabbLimit[6] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                               std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::max(),    std::numeric_limits<float>::max()};
    int32_t lowDefTriangleCount = 0;
    instancegraph::XFormTolerance xformTolerance;      // both tests on after a read
    kx::kxVariant::kxVariantListImpl modelFrameUp;     // three reals, unit length
    kx::kxVariant::kxVariantListImpl modelFrameFront;  // three reals, unit length, perpendicular to up
    uint32_t unit = 6;                                 // zq::zqUnit code; 6 until read
    bool strictModelAabbLimit = true;
    bool limitPsToConfigurations = true;
};

}  // namespace tq::server
