#include "generator/build/DirectoryBuildData.h"

#include <cstdio>
#include <vector>

#include "generator/instancegraph/TagBitFields.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server {

namespace {

using namespace instancegraph;

constexpr uint32_t kVersion = 1;
constexpr size_t kCompressorBuffer = 3145728;

bool writeRecords(kx::kxDataStream& out, const std::set<std::string>& extraTags, GenerationCache& cache,
                  const kx::kxCancelInterfaceReadOnly& cancel) {
    out << kVersion;
    const TagGroupAndRestrictionGroupCtx* groups = cache.tagAndRestrictionGroups.get();
    out << static_cast<uint32_t>(groups != nullptr ? groups->pRestrictionGroupInfoMap.size() : 0);
    if (groups != nullptr) {
        std::set<std::string> names;
        for (const auto& [combinations, info] : groups->pRestrictionGroupInfoMap) {
            out << info.id << static_cast<uint32_t>(combinations.size());
            for (uint32_t combination : combinations) {
                tagBitFieldToTagSet(combination, extraTags, names);
                out << static_cast<uint32_t>(names.size());
                for (const std::string& name : names) out << name;
            }
        }
    }

    uint32_t used = 0;
    for (const tSourceModelInfo* model : cache.sourceModels) {
        if (model->buildId != 0) ++used;
    }
    if (used == 0) {
        KX_LOG_CRITICAL("") << "Need at least one valid source model";
        return false;
    }
    out << used;
    std::vector<unsigned char> key;
    size_t keySize = 0;
    bool first = true;
    for (const tSourceModelInfo* model : cache.sourceModels) {
        if (model->buildId == 0) continue;
        const std::string id = IdText(model->id);
        if (!kx::base64Decode(id, key, kx::Base64CharSet::UrlSafeUnpadded)) {
            KX_LOG_CRITICAL("") << "Fail to decode source model id '" << id << "'";
            return false;
        }
        if (first) {
            keySize = key.size();
            out << static_cast<uint32_t>(keySize);
            first = false;
        } else if (key.size() != keySize) {
            KX_LOG_CRITICAL("") << "Source model id '" << id << "' decodes to " << key.size()
                                << " bytes instead of " << keySize;
            return false;
        }
        out.writeRawData(key.data(), key.size());
        out << model->buildId << model->restrictionGroup;
    }

    uint64_t documents = 0;
    for (size_t kind = 0; kind < DocType_Count; ++kind) {
        documents +=
            cache.retrievedDocumentsByKind[kind].size() + cache.generatedDocumentsByKind[kind].size();
    }
    out << static_cast<uint32_t>(documents);
    const auto writeDocument = [&out](const tDocumentInfo& document) {
        out << IdText(document.id) << document.kind << document.ts
            << static_cast<int16_t>(document.restrictionGroup);
    };
    for (size_t kind = 0; kind < DocType_Count; ++kind) {
        for (const tDocumentInfo* document : cache.retrievedDocumentsByKind[kind]) {
            if (cancel.shouldCancel()) return false;
            writeDocument(*document);
        }
        for (const GeneratedDocument* document : cache.generatedDocumentsByKind[kind]) {
            if (cancel.shouldCancel()) return false;
            writeDocument(*document);
        }
    }
    return true;
}

}  // namespace

bool writeDirectoryBuildData(const std::string& path, const std::set<std::string>& extraTags,
                             GenerationCache& cache, const kx::kxCancelInterfaceReadOnly& cancel) {
    bool written = false;
    {
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        if (!file.isOpen()) {
            KX_LOG_CRITICAL("") << "Fail to open directorybuilddata.bin.br";
            return false;
        }
        auto compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, 5,
                                                                          kCompressorBuffer);
        if (!compressor || !compressor->beginDelegation(&file, kx::kxIoDevice::Write)) {
            KX_LOG_CRITICAL("") << "Fail to initialize compressor";
        } else {
            kx::kxDataStream out(*compressor, kx::kxDataStream::LittleEndian);
            const bool complete = writeRecords(out, extraTags, cache, cancel);
            if (complete && !out.good()) {
                KX_LOG_CRITICAL("") << "Fail to write directorybuilddata.bin.br : " << out.getErrorMsg();
            }
            const bool finished = compressor->endDelegation();
            if (complete && out.good() && !finished) {
                KX_LOG_CRITICAL("") << "Fail to finalize compressor";
            }
            written = complete && out.good() && finished && file.close();
        }
    }
    if (!written) {
        std::remove(path.c_str());
    }
    return written;
}

}  // namespace tq::server
