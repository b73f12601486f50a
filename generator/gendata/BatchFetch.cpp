// One batch of source models: cached blobs that the directory confirms (info request) are read from
// the generator cache, every other one is downloaded in one data request, and every blob is
// registered into the job's result. A cache file that cannot be used for any reason (missing,
// unreadable, not confirmed, holding another source model's blob) makes its source model part of
// the data request, whose answer overwrites the file.

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "generator/gendata/GenerationDataMultipartParser.h"
#include "gravik/kxJson2Variant.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server {

namespace {

using instancegraph::IdText;
using instancegraph::tSourceModelInfo;

std::string jsonArray(const std::vector<std::string>& ids) {
    kx::kxVariant::kxVariantListImpl list;
    list.reserve(ids.size());
    for (const std::string& id : ids) list.emplace_back(id);
    std::string text;
    kx::json::Json2Variant::Convert(kx::kxVariant(std::move(list)), text, false);
    return text;
}

// The batch's source model of id (batch sorted by sourceModelIdLess); null when none.
tSourceModelInfo* findSourceModel(const GenerationBlobDataProcessor::Batch& batch, const std::string& id) {
    auto less = [](const tSourceModelInfo* model, const std::string& key) {
        const uint32_t length = instancegraph::IdLength(model->id);
        if (length != key.size()) return length < key.size();
        return length != 0 && std::memcmp(model->id + 1, key.data(), length) < 0;
    };
    auto it = std::lower_bound(batch.begin(), batch.end(), id, less);
    return it != batch.end() && IdText((*it)->id) == id ? *it : nullptr;
}

int64_t elapsedSince(int64_t start) {
    return start == INT64_MIN ? INT64_MAX : kx::kxSystemUtils::GetTimeBaseMs() - start;
}

// The batch's source models whose blob is in the generator cache folder (cached), and the ids of the
// others (fetch), in batch order.
void splitByCache(const GenerationBlobDataProcessor::Batch& batch, const std::string& cacheFolder,
                  std::vector<tSourceModelInfo*>& cached, std::vector<std::string>& fetch) {
    for (tSourceModelInfo* model : batch) {
        const std::string id = IdText(model->id);
        if (!cacheFolder.empty() &&
            kx::kxDirUtils::FileExistsUtf8(generatorCachePath(cacheFolder, id, ".zorvoblob"))) {
            cached.push_back(model);
        } else {
            fetch.push_back(id);
        }
    }
}

// The cached files the directory confirms (info request), with the "uncompressedsize" it declares.
struct CacheConfirmation {
    std::set<std::string> confirmed;
    std::map<std::string, uint64_t> declaredSizes;
};

bool confirmCachedBlobs(GenerationUtils& context, const std::vector<tSourceModelInfo*>& cached,
                        GenerationDataThreadProcessingResult& result, kx::kxCancelInterface& cancel,
                        CacheConfirmation& confirmation) {
    std::vector<std::string> cachedIds;
    cachedIds.reserve(cached.size());
    for (tSourceModelInfo* model : cached) cachedIds.push_back(IdText(model->id));
    std::vector<std::string> infoNames;
    infoNames.reserve(cachedIds.size());
    std::map<std::string, uint64_t>& declaredSizes = confirmation.declaredSizes;
    GenerationInfoCallback onInfo = [&infoNames, &declaredSizes](const std::string& name,
                                                                 kx::kxVariant::kxVariantMapImpl& info) {
        infoNames.push_back(name);
        auto size = info.find("uncompressedsize");
        if (size != info.end() && size->second.isInteger() && size->second.toInteger() >= 0) {
            declaredSizes[name] = static_cast<uint64_t>(size->second.toInteger());
        }
        return true;
    };
    if (!downloadGenerationData(context, RequestGenerationInfo, jsonArray(cachedIds), {}, onInfo, nullptr,
                                &result.downloadStatistics, &cancel)) {
        return false;
    }
    confirmation.confirmed.insert(infoNames.begin(), infoNames.end());
    return true;
}

// The decompressor of the cache files, made at its first use and ended between files; a file
// inflates to the length the directory declares for it, or to the cap.
void prepareDecompressor(std::unique_ptr<kx::kxIoDeviceDelegable>& decompressor,
                         const CacheConfirmation& confirmation, const std::string& id) {
    if (!decompressor) {
        decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
            kx::kxIoDeviceDelegable::Brotli, tq::GenerationDataMultipartParser::kDecompressorBufferSize,
            tq::GenerationDataMultipartParser::kMaxBlobBytes);
    } else if (decompressor->isDelegating()) {
        decompressor->endDelegation();
    }
    auto declared = confirmation.declaredSizes.find(id);
    decompressor->setMaxUncompressedBytes(
        declared != confirmation.declaredSizes.end()
            ? std::min(declared->second, tq::GenerationDataMultipartParser::kMaxBlobBytes)
            : tq::GenerationDataMultipartParser::kMaxBlobBytes);
}

enum class CacheRead {
    Registered,  // the blob is in result, its figures in local
    Refetch,     // the file cannot be used: the source model is asked of the directory
    Abort,       // registerBlob aborts the batch
};

// The cache file at path of model (id) through decompressor, registered into result.
CacheRead readCachedBlob(GenerationBlobDataProcessor& processor, tSourceModelInfo* model,
                         const std::string& id, const std::string& path,
                         kx::kxIoDeviceDelegable& decompressor, GenerationDataThreadProcessingResult& result,
                         kx::kxCancelInterface& cancel, DownloadStatistics& local) {
    if (!kx::kxDirUtils::FileExistsUtf8(path)) return CacheRead::Refetch;
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open file, fetch it from Directory " << path << " "
                                 << file.getDeviceErrorMsg();
        return CacheRead::Refetch;
    }
    zq::PsConverterBlob blob;
    kx::kxVariant::kxVariantMapImpl info;
    const int64_t t0 = kx::kxSystemUtils::GetTimeBaseMs();
    if (!decompressor.beginDelegation(&file, kx::kxIoDevice::Read)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to initialize brotli decompressor, fetch it from Directory " << path
                                 << " " << decompressor.getDeviceErrorMsg();
        return CacheRead::Refetch;
    }
    std::string error;
    if (!blob.read(decompressor, &info, &error)) {
        KX_LOG_WARNING(nullptr) << "Fail to load blob from cache, fetch it from Directory " << path;
        decompressor.endDelegation();
        return CacheRead::Refetch;
    }
    if (!decompressor.endDelegation()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize brotli decompressor, fetch it from Directory " << path;
        return CacheRead::Refetch;
    }
    const uint64_t fileBytes = decompressor.getCompressedByteCount();
    const uint64_t rawBytes = decompressor.getUncompressedByteCount();
    info["blob size file (B)"] = kx::kxVariant(static_cast<int64_t>(fileBytes));
    info["blob size raw (B)"] = kx::kxVariant(static_cast<int64_t>(rawBytes));
    const int64_t loadMs = elapsedSince(t0);
    if (blob.sourceModelId != id) {
        // A bad cache file: it is downloaded again, which replaces it.
        KX_LOG_WARNING(nullptr) << "Cached blob of source model unique id \"" << id
                                << "\" holds the blob of \"" << blob.sourceModelId
                                << "\", fetch it from Directory " << path;
        return CacheRead::Refetch;
    }
    result.infoList.push_back(info);
    const int32_t verdict = processor.registerBlob(blob, model, result, loadMs, cancel);
    if (verdict == 1) {
        KX_LOG_WARNING(nullptr) << "Fail to parse blob from cache, fetch it from Directory " << path;
        return CacheRead::Refetch;
    }
    if (verdict != 0 && verdict != 3) return CacheRead::Abort;
    local.cacheCompressedSize.add(static_cast<int64_t>(fileBytes));
    local.cacheDecompressedSize.add(static_cast<int64_t>(rawBytes));
    local.loadAndProcessingTime.add(elapsedSince(t0));
    return CacheRead::Registered;
}

// The confirmed cache files read and registered in batch order; the ids of the others, and of the
// files that cannot be used, appended to fetch. False when cancelled or a blob aborts the batch.
bool readCachedBlobs(GenerationBlobDataProcessor& processor, const std::vector<tSourceModelInfo*>& cached,
                     const CacheConfirmation& confirmation, GenerationDataThreadProcessingResult& result,
                     kx::kxCancelInterface& cancel, std::vector<std::string>& fetch) {
    const std::string& cacheFolder = processor.getContext().parser->generatorCacheFolder;
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor;
    DownloadStatistics local;
    for (tSourceModelInfo* model : cached) {
        const std::string id = IdText(model->id);
        if (confirmation.confirmed.count(id) == 0) {
            // The directory did not confirm the file: ask it for the blob (data or an error part).
            fetch.push_back(id);
            continue;
        }
        local.reset();
        if (cancel.shouldCancel()) {
            return false;
        }
        prepareDecompressor(decompressor, confirmation, id);
        const CacheRead read =
            readCachedBlob(processor, model, id, generatorCachePath(cacheFolder, id, ".zorvoblob"),
                           *decompressor, result, cancel, local);
        if (read == CacheRead::Abort) return false;
        if (read == CacheRead::Refetch) {
            fetch.push_back(id);
            continue;
        }
        result.downloadStatistics.merge(local);
    }
    return true;
}

}  // namespace

bool GenerationBlobDataProcessor::downloadGenerationDataDistributed(
    const Batch& batch, GenerationDataThreadProcessingResult& result, kx::kxCancelInterface& cancel) {
    result.visiblerSourceList.emplace_back().reserve(4 * batch.size());
    result.dynamicLowDefSourceList.emplace_back().reserve(4 * batch.size());
    std::vector<std::string> fetch;
    std::vector<tSourceModelInfo*> cached;
    splitByCache(batch, mContext->parser->generatorCacheFolder, cached, fetch);
    CacheConfirmation confirmation;
    if (!cached.empty() && !confirmCachedBlobs(*mContext, cached, result, cancel, confirmation)) return false;
    if (!readCachedBlobs(*this, cached, confirmation, result, cancel, fetch)) return false;
    if (!fetch.empty() && !fetchBlobs(batch, fetch, result, cancel)) return false;
    return !cancel.shouldCancel();
}

// The blobs of fetch in one data request, each registered into result; a blob of a source model the
// batch lacks aborts it, a second blob of one is ignored.
bool GenerationBlobDataProcessor::fetchBlobs(const Batch& batch, const std::vector<std::string>& fetch,
                                             GenerationDataThreadProcessingResult& result,
                                             kx::kxCancelInterface& cancel) {
    GenerationBlobCallback onBlob = [this, &batch, &result, &cancel](
                                        zq::PsConverterBlob& blob,
                                        const kx::kxVariant::kxVariantMapImpl& info,
                                        int64_t loadMs) -> int32_t {
        tSourceModelInfo* model = findSourceModel(batch, blob.sourceModelId);
        if (model == nullptr) {
            KX_LOG_CRITICAL(nullptr) << "Received blob for unregistered source model unique id \""
                                     << blob.sourceModelId << "\"";
            return 2;
        }
        if ((model->flags & 1) != 0) {
            KX_LOG_WARNING(nullptr) << "Received blob of source model unique id \"" << blob.sourceModelId
                                    << "\" twice, the second is ignored";
            return 0;
        }
        result.infoList.push_back(info);
        return registerBlob(blob, model, result, loadMs, cancel);
    };
    return downloadGenerationData(*mContext, RequestGenerationData, jsonArray(fetch), onBlob, {}, nullptr,
                                  &result.downloadStatistics, &cancel);
}

}  // namespace tq::server
