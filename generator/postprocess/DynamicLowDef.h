#pragma once
// The dynamic low-definition model of a build: the connexity items of every registered blob,
// ordered by fill ratio then box volume (both decreasing), filtered by their source model's
// settings, saved as "ld_dynamic.bin.br" in the build's generated-files folder.

#include <vector>

#include "generator/context/GenerationUtils.h"
#include "generator/gendata/DynamicLowDefSourceEntry.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/zqDynamicLowDef.h"

namespace tq::server {

// a before b in priority: a lower fill ratio, or an equal one and a smaller box.
bool isLowerConnexityPriority(const DynamicLowDefSourceEntry& a, const DynamicLowDefSourceEntry& b);

// Appends the selected records (priority order) and writes the six "LD dynamic." statistics.
bool selectDynamicLowDefConnexities(std::vector<zq::DynamicLowDef::ClientConnexityData>& records,
                                    const std::vector<DynamicLowDefSourceEntry>& entries,
                                    const std::vector<int>& staticLowDefSourceModelIds,
                                    kx::kxVariant::kxVariantMapImpl& statistics);

// "ld_dynamic.bin.br" in folder.
bool saveDynamicLowDefFile(const std::vector<zq::DynamicLowDef::ClientConnexityData>& records,
                           const std::string& folder);

// Selection then file; "Failed to generate/save dynamic low def model." (CRITICAL) on failure.
bool buildAndSaveDynamicLowDef(const std::vector<DynamicLowDefSourceEntry>& entries,
                               const std::vector<int>& staticLowDefSourceModelIds, GenerationUtils& utils,
                               kx::kxVariant::kxVariantMapImpl& statistics);

}  // namespace tq::server
