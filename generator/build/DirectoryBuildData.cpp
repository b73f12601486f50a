#include "generator/build/DirectoryBuildData.h"

#include <cstdio>
#include <vector>

#include "generator/instancegraph/TagBitFields.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqDirectoryBuildData.h"

namespace tq::server {

namespace {

using namespace instancegraph;

constexpr int kQuality = 5;

// The cache's groups, source models and documents as the file's records; false after a CRITICAL line
// (or, when cancelled, without one).
bool collectRecords(const std::set<std::string>& extraTags, GenerationCache& cache,
                    const kx::kxCancelInterfaceReadOnly& cancel, zq::DirectoryBuildData& data) {
    if (const TagGroupAndRestrictionGroupCtx* groups = cache.tagAndRestrictionGroups.get()) {
        std::set<std::string> names;
        for (const auto& [combinations, info] : groups->pRestrictionGroupInfoMap) {
            zq::DirectoryBuildData::TagGroup group;
            group.id = info.id;
            for (uint32_t combination : combinations) {
                tagBitFieldToTagSet(combination, extraTags, names);
                group.tagSets.emplace_back(names.begin(), names.end());
            }
            data.tagGroups.push_back(std::move(group));
        }
    }

    std::vector<unsigned char> key;
    bool first = true;
    for (const tSourceModelInfo* model : cache.sourceModels) {
        if (model->buildId == 0) continue;
        const std::string id = IdText(model->id);
        if (!kx::base64Decode(id, key, kx::Base64CharSet::UrlSafeUnpadded)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to decode source model id '" << id << "'";
            return false;
        }
        if (first) {
            data.sourceModelIdSize = static_cast<uint32_t>(key.size());
            first = false;
        } else if (key.size() != data.sourceModelIdSize) {
            KX_LOG_CRITICAL(nullptr) << "Source model id '" << id << "' decodes to " << key.size()
                                     << " bytes instead of " << data.sourceModelIdSize;
            return false;
        }
        data.sourceModels.push_back(
            {std::string(key.begin(), key.end()), model->buildId, model->restrictionGroup});
    }
    if (data.sourceModels.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Need at least one valid source model";
        return false;
    }

    const auto addDocument = [&data](const tDocumentInfo& document) {
        data.documents.push_back({IdText(document.id), static_cast<uint8_t>(document.kind), document.ts,
                                  static_cast<int16_t>(document.restrictionGroup)});
    };
    for (size_t kind = 0; kind < DocType_Count; ++kind) {
        for (const tDocumentInfo* document : cache.retrievedDocumentsByKind[kind]) {
            if (cancel.shouldCancel()) return false;
            addDocument(*document);
        }
        for (const GeneratedDocument* document : cache.generatedDocumentsByKind[kind]) {
            if (cancel.shouldCancel()) return false;
            addDocument(*document);
        }
    }
    return true;
}

}  // namespace

bool writeDirectoryBuildData(const std::string& path, const std::set<std::string>& extraTags,
                             GenerationCache& cache, const kx::kxCancelInterfaceReadOnly& cancel) {
    zq::DirectoryBuildData data;
    if (!collectRecords(extraTags, cache, cancel, data)) {
        std::remove(path.c_str());
        return false;
    }
    std::string error;
    if (!zq::saveDirectoryBuildData(path, data, kQuality, error)) {
        KX_LOG_CRITICAL(nullptr) << error;
        return false;
    }
    return true;
}

}  // namespace tq::server
