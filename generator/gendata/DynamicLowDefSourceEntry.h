#pragma once
// One connexity item of a registered generation-data blob, with its source model's build id and
// dynamic low-definition settings: the input of the dynamic low-definition model.

#include <cstdint>

#include "skimwaveCore/zqDynamicLowDef.h"

struct DynamicLowDefSourceEntry {
    zq::DynamicLowDef::ConnexityData connexityData;
    uint32_t sourceModelId = 0;  // the source model's build id
    float boxVolume = 0.0f;      // computeVolume of the connexity's box
    bool allowDynamicLowDef = false;
    float minHeuristic = 0.0f;              // "minheuristicfordynamiclowdef"
    float minHeuristicToPrioritize = 0.0f;  // "minheuristictoprioritizedynamiclowdef"
    float minObjSize = 0.0f;                // "minobjsizefordynamiclowdef"
};
