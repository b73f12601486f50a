#pragma once
// What the metadata document step keeps for the effectivity and build database steps.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kxSystem/kxVariant.h"

namespace tq::migration::ferrylock {

// Effectivity variable name to the texts of its values, each list sorted bytewise, duplicates kept.
using EffectivityValues = std::map<std::string, std::vector<std::string>>;

struct ConfigurationRecord {
    kx::kxVariant::kxVariantMapImpl document;  // the whole "conf" document as read
    EffectivityValues effectivity;             // its "effectivity" map
    EffectivityValues exclusion;               // its "exclusion" map
    int32_t index = 0;                         // records in the map right after this one was added
};

struct LinkEffectivityRecord {
    kx::kxVariant::kxVariantListImpl effectivities;  // the link's effectivity maps, in document order
    std::set<int32_t> configurationIndices;          // ConfigurationRecord::index values it belongs to
};

struct DocumentMigrationState {
    kx::kxVariant::kxVariantMapImpl buildProperties;                 // additions ("modelframe")
    std::map<std::string, ConfigurationRecord> configurations;       // by document id
    std::map<std::string, LinkEffectivityRecord> linkEffectivities;  // by document id
};

}  // namespace tq::migration::ferrylock
