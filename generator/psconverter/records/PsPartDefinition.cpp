#include "generator/psconverter/records/PsPartDefinition.h"

#include <utility>

#include "kxSystem/kxLogObject.h"

namespace tq {
namespace server {
namespace structure {

namespace {

struct LevelName {
    uint32_t bit;
    const char* name;
};
// Name order of nodeTypeFlagsToList.
const LevelName kLevelNames[] = {
    {GeometryLevelRoot, "root"},
    {GeometryLevelGeometry, "geometry"},
    {GeometryLevelBody, "body"},
    {GeometryLevelGeometricSet, "geometricset"},
    {GeometryLevelGeometryParent, "geometryparent"},
    {GeometryLevelAssembly, "assembly"},
    {GeometryLevelComponent, "component"},
    {GeometryLevelPart, "part"},
};

bool levelBit(const std::string& name, uint32_t& bit) {
    for (const LevelName& level : kLevelNames) {
        if (name == level.name) {
            bit = level.bit;
            return true;
        }
    }
    return false;
}

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void sanitizeValue(kx::kxVariant& value, std::list<std::string>& errors, const std::string& path) {
    if (kx::kxVariant::kxVariantMapImpl* map = value.editMap()) {
        sanitizeMetadataKeys(*map, errors, path);
    } else if (kx::kxVariant::kxVariantListImpl* list = value.editList()) {
        sanitizeMetadataKeysInList(*list, errors, path);
    }
}

void appendMetadataDocument(const std::string& id, const char* type, int64_t timestamp,
                            const kx::kxVariant::kxVariantMapImpl& metadata,
                            kx::kxVariant::kxVariantListImpl& documents) {
    kx::kxVariant::kxVariantMapImpl document;
    document["id"] = id;
    document["type"] = type;
    document["ts"] = timestamp;
    document["metadata"] = metadata;
    documents.emplace_back(std::move(document));
}

}  // namespace

kx::kxVariant::kxVariantListImpl nodeTypeFlagsToList(uint32_t bits) {
    kx::kxVariant::kxVariantListImpl names;
    if (bits == 0) {
        names.emplace_back("nogeometry");
        return names;
    }
    for (const LevelName& level : kLevelNames) {
        if ((bits & level.bit) != 0) {
            names.emplace_back(level.name);
        }
    }
    return names;
}

bool parseNodeKinds(const std::vector<std::string>& names, uint32_t& bits, const std::string& optionName) {
    if (names.empty()) {
        KX_LOG_CRITICAL(nullptr) << "'" << optionName << "' could not be empty";
        return false;
    }
    for (const std::string& name : names) {
        const bool alone = names.size() == 1;
        if (name == "nogeometry" || name == "root") {
            if (!alone) {
                KX_LOG_CRITICAL(nullptr) << "'" << name << "' should be unique in '" << optionName << "'";
                return false;
            }
            bits = name == "root" ? uint32_t(GeometryLevelRoot) : 0u;
            continue;
        }
        uint32_t bit = 0;
        if (!levelBit(name, bit)) {
            KX_LOG_CRITICAL(nullptr) << "invalid enum '" << name << "' in job '" << optionName << "'";
            return false;
        }
        bits |= bit;
    }
    return true;
}

void sanitizeMetadataKeys(kx::kxVariant::kxVariantMapImpl& map, std::list<std::string>& errors,
                          const std::string& path) {
    std::vector<std::pair<std::string, std::string>> renames;  // old key, new key, in walk order
    for (auto& entry : map) {
        sanitizeValue(entry.second, errors, path + "/" + entry.first);
        const std::string& key = entry.first;
        std::string renamed = key.empty() ? std::string("zz_empty_key_name") : key;
        if (!key.empty() && !isAsciiAlnum(static_cast<unsigned char>(key[0]))) {
            renamed = "zz_" + key;
        }
        for (char& c : renamed) {
            if (c == '.') {
                c = '-';
            }
        }
        if (renamed != key) {
            renames.emplace_back(key, std::move(renamed));
        }
    }
    for (const auto& rename : renames) {
        if (map.count(rename.second) != 0) {
            errors.push_back("fail to rename key " + rename.first);
            continue;
        }
        auto old = map.find(rename.first);
        kx::kxVariant value(std::move(old->second));
        map.erase(old);
        map.emplace(rename.second, std::move(value));
    }
}

void sanitizeMetadataKeysInList(kx::kxVariant::kxVariantListImpl& list, std::list<std::string>& errors,
                                const std::string& path) {
    for (kx::kxVariant& element : list) {
        sanitizeValue(element, errors, path);
    }
}

void generatePartMetadataDocument(const PsPartDefinition& part, int64_t timestamp,
                                  kx::kxVariant::kxVariantListImpl& documents) {
    appendMetadataDocument(part.metadataDocId, "partmetadata", timestamp, part.metadata, documents);
}

void generateLinkMetadataDocument(const PsChildLink& link, int64_t timestamp,
                                  kx::kxVariant::kxVariantListImpl& documents) {
    appendMetadataDocument(link.metadataDocId, "linkmetadata", timestamp, link.metadata, documents);
}

}  // namespace structure
}  // namespace server
}  // namespace tq
