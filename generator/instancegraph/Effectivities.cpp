#include "generator/instancegraph/Effectivities.h"

#include <algorithm>
#include <cstring>

#include "gravik/jsonschema/input_documents.h"

namespace tq::server::instancegraph {

bool readEffectivityMap(const kx::kxVariant::kxVariantMapImpl& in, EffectivityMap& out) {
    out.clear();
    for (const auto& entry : in) {
        std::vector<std::string> values;
        const kx::kxVariant& value = entry.second;
        if (value.isString() || value.isInteger() || value.isBool()) {
            values.push_back(value.toString());
        } else if (const auto* list = value.toList()) {
            values.reserve(list->size());
            for (const kx::kxVariant& item : *list) values.push_back(item.toString());
        } else {
            return false;
        }
        std::sort(values.begin(), values.end());
        out.emplace(entry.first, std::move(values));
    }
    return true;
}

bool hasCommonValue(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        const int order = i->compare(*j);
        if (order == 0) {
            return true;
        }
        if (order < 0) {
            ++i;
        } else {
            ++j;
        }
    }
    return false;
}

bool readConfDefinition(tConfDef& conf, const kx::kxVariant::kxVariantMapImpl& document) {
    const auto text = [&](const char* key) {
        const auto found = document.find(key);
        if (found != document.end() && found->second.isString()) {
            return *found->second.toStringPtr();
        }
        return jsonschema::InputDocumentDefault("conf", key).toString();
    };
    conf.name = text("name");
    conf.description = text("description");
    conf.effectivity.clear();
    conf.exclusion.clear();
    const auto effectivity = document.find("effectivity");
    if (effectivity != document.end() && effectivity->second.isMap() &&
        !readEffectivityMap(*effectivity->second.toMap(), conf.effectivity)) {
        return false;
    }
    const auto exclusion = document.find("exclusion");
    if (exclusion != document.end() && exclusion->second.isMap()) {
        return readEffectivityMap(*exclusion->second.toMap(), conf.exclusion);
    }
    return true;
}

bool compareConfDefByDocumentId(const tConfDef& a, const tConfDef& b) { return a.documentId < b.documentId; }

namespace {

// The configuration restricts none of the item's attributes to other values.
bool effectivityAccepts(const EffectivityMap& conf, const EffectivityMap& item) {
    if (conf.empty() || item.empty()) {
        return true;
    }
    auto i = conf.begin();
    auto j = item.begin();
    while (i != conf.end() && j != item.end()) {
        const int order = i->first.compare(j->first);
        if (order < 0) {
            ++i;
        } else if (order > 0) {
            ++j;
        } else {
            if (!hasCommonValue(i->second, j->second)) {
                return false;
            }
            ++i;
            ++j;
        }
    }
    return true;
}

// The configuration's exclusion names one of the item's values.
bool exclusionRejects(const EffectivityMap& exclusion, const EffectivityMap& item) {
    if (exclusion.empty() || item.empty()) {
        return false;
    }
    auto i = exclusion.begin();
    auto j = item.begin();
    while (i != exclusion.end() && j != item.end()) {
        const int order = i->first.compare(j->first);
        if (order < 0) {
            ++i;
        } else if (order > 0) {
            ++j;
        } else {
            if (hasCommonValue(i->second, j->second)) {
                return true;
            }
            ++i;
            ++j;
        }
    }
    return false;
}

}  // namespace

bool readEffectivityConfIds(const kx::kxVariant::kxVariantListImpl& effectivities,
                            const std::vector<tConfDef>& confs, uint32_t*& out,
                            kx::PagedMemoryPool<uint32_t>& pool, std::list<std::string>& errors) {
    out = nullptr;
    if (effectivities.empty()) {
        errors.emplace_back("Reject linkmd doc with empty effectivity field");
        return false;
    }
    std::vector<int16_t> ids;
    ids.reserve(confs.size());
    EffectivityMap item;
    for (const kx::kxVariant& value : effectivities) {
        const auto* map = value.toMap();
        if (map == nullptr || !readEffectivityMap(*map, item)) {
            errors.emplace_back("Fail to parse child effectivity");
            return false;
        }
        for (const tConfDef& conf : confs) {
            if (conf.confId == 0) {
                continue;
            }
            if (effectivityAccepts(conf.effectivity, item) && !exclusionRejects(conf.exclusion, item)) {
                ids.push_back(conf.confId);
            }
        }
    }
    if (ids.empty()) {
        return true;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const uint64_t n = ids.size();
    uint32_t* array = pool.allocate((n + 1) / 2 + 1);
    array[0] = static_cast<uint32_t>(n);
    // The last word may hold one unused half: keep it zero so equal arrays compare equal.
    array[(n + 1) / 2] = 0;
    std::memcpy(array + 1, ids.data(), n * sizeof(int16_t));
    out = array;
    return true;
}

std::string instancePathText(const InstanceTreeNodeInternal& node, const ChildLink* link) {
    // Collected from the deepest id up, emitted in reverse.
    std::vector<const uint8_t*> ids;
    ids.reserve(16);
    size_t length = 0;
    auto collect = [&](const uint8_t* id) {
        ids.push_back(id);
        length += IdLength(id) + 1;
    };
    auto partIdOf = [](const Part* part) -> const uint8_t* {
        return part != nullptr && part->id != nullptr ? part->id->id : nullptr;
    };
    if (link != nullptr) {
        collect(partIdOf(link->targetPart));
        collect(link->linkId != nullptr ? link->linkId->id : nullptr);
    }
    for (const InstanceTreeNodeInternal* n = &node; n != nullptr; n = n->parent) {
        collect(partIdOf(n->part));
        if (n->linkId != nullptr) {
            collect(n->linkId->id);
        }
    }
    std::string text;
    text.reserve(length);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (it != ids.rbegin()) {
            text += '/';
        }
        if (*it != nullptr) {
            text.append(reinterpret_cast<const char*>(*it + 1), (*it)[0]);
        }
    }
    return text;
}

}  // namespace tq::server::instancegraph
