/*
 * Decides which configurations each link belongs to and records their indices on the link. Stored
 * effectivity maps are first turned into sorted text lists per variable, and two matching walks
 * then compare those lists with a configuration's effectivity and exclusion. The sorting is what
 * makes the walks valid, so values must pass through readEffectivityValues before they are
 * compared.
 */
#include <algorithm>

#include "kxSystem/kxLogObject.h"
#include "migration/from33to40/DocumentMigration.h"
#include "migration/from33to40/MigrationFerrylock.h"

namespace tq::migration::ferrylock {

namespace {

// Two ascending lists share a text.
bool shareValue(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Both cursors only move forward, so the cost is linear. An unsorted list could step past a
    // match without seeing it.
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j) return true;
        if (*i < *j) {
            ++i;
        } else {
            ++j;
        }
    }
    return false;
}

// Every variable both name has a value in common (an empty list on either side has none).
bool effectivityAgrees(const EffectivityValues& link, const EffectivityValues& configuration) {
    // A variable that only one side names is skipped and so restricts nothing: a link with
    // color=[red] agrees with a configuration that names only size.
    auto i = link.begin();
    auto j = configuration.begin();
    while (i != link.end() && j != configuration.end()) {
        if (i->first < j->first) {
            ++i;
        } else if (j->first < i->first) {
            ++j;
        } else {
            if (!shareValue(i->second, j->second)) return false;
            ++i;
            ++j;
        }
    }
    return true;
}

// Some variable both name has an excluded value among the link's.
bool exclusionRejects(const EffectivityValues& link, const EffectivityValues& exclusion) {
    auto i = link.begin();
    auto j = exclusion.begin();
    while (i != link.end() && j != exclusion.end()) {
        if (i->first < j->first) {
            ++i;
        } else if (j->first < i->first) {
            ++j;
        } else {
            // One shared value is enough to reject, whereas effectivityAgrees needs a shared value
            // for each common variable.
            if (shareValue(i->second, j->second)) return true;
            ++i;
            ++j;
        }
    }
    return false;
}

}  // namespace

// A scalar becomes a list of one text. Any other value that is not a list returns false, with out
// holding just the entries read before it.
bool readEffectivityValues(const kx::kxVariant::kxVariantMapImpl& source, EffectivityValues& out) {
    out.clear();
    for (const auto& [key, value] : source) {
        std::vector<std::string> texts;
        if (value.isString() || value.isInteger() || value.isBool()) {
            texts.push_back(value.toString());
        } else if (const auto* list = value.toList()) {
            texts.reserve(list->size());
            for (const kx::kxVariant& item : *list) texts.push_back(item.toString());
        } else {
            return false;
        }
        // Order is by text, not by number, so "10" comes before "9". Both sides of a comparison
        // need this same order.
        std::sort(texts.begin(), texts.end());
        out[key] = std::move(texts);
    }
    return true;
}

// A configuration is added when at least one of the link's effectivities accepts it, so the
// effectivities act as alternatives. On false, links handled earlier keep the indices they have
// gained.
bool migrateEffectivities(DocumentMigrationState& state) {
    EffectivityValues linkValues;
    for (auto& [linkId, link] : state.linkEffectivities) {
        for (const kx::kxVariant& effectivity : link.effectivities) {
            const auto* map = effectivity.toMap();
            if (map == nullptr || !readEffectivityValues(*map, linkValues)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to parse child effectivity";
                return false;
            }
            for (const auto& [configurationId, configuration] : state.configurations) {
                if (effectivityAgrees(linkValues, configuration.effectivity) &&
                    !exclusionRejects(linkValues, configuration.exclusion)) {
                    link.configurationIndices.insert(configuration.index);
                }
            }
        }
    }
    return true;
}

bool MigrationFerrylock::migrateEffectivities(DocumentMigrationState& state) {
    // The namespace qualifier matters: an unqualified call would find this member again and
    // recurse.
    return ferrylock::migrateEffectivities(state);
}

}  // namespace tq::migration::ferrylock
