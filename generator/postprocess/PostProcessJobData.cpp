// The stored data of one post-process job: every source model the generator cache holds is read
// from it and handed to the job's simplify functor at once, the rest is asked of the directory in
// one mode-16 request and handed over piece by piece as read-only views on the answer's buffer.

#include <algorithm>
#include <cstring>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "generator/postprocess/StaticLowDef.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server {

namespace {

// Shorter ids first, then bytes: the jobs' order.
bool idLess(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// The stored data of context in buffer (grown, never shrunk: one buffer serves the whole job) and its
// size; false when the file cannot be read and the directory is to be asked instead.
bool readCached(const std::string& path, const SourceModelPostProcessContext& context,
                std::vector<char>& buffer, size_t& size, DownloadStatistics& statistics) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open file, fetch it from Directory " << path << " "
                                 << file.getDeviceErrorMsg();
        return false;
    }
    size = context.sourceModel->highDefFileSize;
    if (buffer.size() < size) buffer.resize(size);
    if (file.readBytes(buffer.data(), size) != size) {
        KX_LOG_CRITICAL(nullptr) << "Fail to read file, fetch it from Directory " << path << " "
                                 << file.getDeviceErrorMsg();
        return false;
    }
    statistics.cacheCompressedSize.add(int64_t(size));
    statistics.cacheDecompressedSize.add(int64_t(context.sourceModel->highDefRawSize));
    return true;
}

}  // namespace

void PostProcessThreadResult::reset() {
    failed = false;
    loadDurations.reset();
    preSimplifyDurations.reset();
    simplifyDurations.reset();
    postSimplifyDurations.reset();
    totalDurations.reset();
    downloadStatistics.reset();
}

void PostProcessThreadResult::merge(const PostProcessThreadResult& other) {
    if (failed) return;
    if (other.failed) {
        failed = true;
        return;
    }
    loadDurations.merge(other.loadDurations);
    preSimplifyDurations.merge(other.preSimplifyDurations);
    simplifyDurations.merge(other.simplifyDurations);
    postSimplifyDurations.merge(other.postSimplifyDurations);
    totalDurations.merge(other.totalDurations);
    downloadStatistics.merge(other.downloadStatistics);
}

void runPostProcessJob(PostProcessJob& job, PostProcessThreadResult& threadResult,
                       kx::kxCancelInterface& cancel, StaticLowDefOutput& output, uint32_t normalFormat,
                       GenerationUtils& utils) {
    PostProcessThreadResult local;
    SourceModelDataTarget batch;
    kx::kxVariant::kxVariantListImpl requests;
    const std::string& cacheFolder = utils.parser->generatorCacheFolder;
    const auto finish = [&]() {
        if (threadResult.failed) return;
        if (local.failed) {
            threadResult.failed = true;
        } else {
            threadResult.merge(local);
        }
    };
    SimplifyFunctor functor(output, local, normalFormat, utils.getTempFolder());
    // Cached source models are simplified as they are read, one at a time through one buffer; the
    // rest comes from the directory in one request afterwards.
    std::vector<char> cached;
    size_t fromCache = 0;
    uint64_t requestedSize = 0;
    for (SourceModelPostProcessContext* context : job.contexts) {
        const std::string id = instancegraph::IdText(context->sourceModel->id);
        if (cacheFolder.empty()) {
            requests.push_back(kx::kxVariant(id));
            requestedSize += context->sourceModel->highDefFileSize;
            continue;
        }
        if (cancel.shouldCancel()) {
            finish();
            return;
        }
        const std::string path = generatorCachePath(cacheFolder, id, ".brreb");
        size_t size = 0;
        if (path.empty() || !kx::kxDirUtils::FileExistsUtf8(path) ||
            !readCached(path, *context, cached, size, local.downloadStatistics)) {
            requests.push_back(kx::kxVariant(id));
            requestedSize += context->sourceModel->highDefFileSize;
            continue;
        }
        kx::kxIoDeviceByteContainerReadOnly device(cached.data(), size);
        functor(*context, device, cancel);
        ++fromCache;
    }
    if (!requests.empty()) {
        batch.buffer.reserve(size_t(requestedSize));
        std::string body;
        kx::json::Json2Variant::Convert(kx::kxVariant(requests), body, false);
        if (!downloadGenerationData(utils, RequestSourceModelData, body, nullptr, nullptr, &batch,
                                    &local.downloadStatistics, &cancel)) {
            KX_LOG_CRITICAL(nullptr) << "Cancel generation : got an error during geometry retrieval";
            cancel.cancel();
            finish();
            return;
        }
    }
    if (batch.ids.size() != batch.endOffsets.size() || fromCache + batch.ids.size() != job.contexts.size()) {
        KX_LOG_CRITICAL(nullptr) << "Cancel generation : received unexpected source model data";
        cancel.cancel();
        finish();
        return;
    }
    uint64_t begin = 0;
    for (size_t i = 0; i < batch.ids.size(); ++i) {
        const std::string& id = batch.ids[i];
        const uint64_t end = batch.endOffsets[i];
        auto found = std::lower_bound(job.contexts.begin(), job.contexts.end(), id,
                                      [](const SourceModelPostProcessContext* c, const std::string& key) {
                                          return idLess(instancegraph::IdText(c->sourceModel->id), key);
                                      });
        if (found == job.contexts.end() || (*found)->sourceModel->id == nullptr ||
            instancegraph::IdText((*found)->sourceModel->id) != id || end < begin ||
            end > batch.buffer.size()) {
            KX_LOG_CRITICAL(nullptr)
                << "Cancel generation : Received source model for unregistered source model unique id \""
                << id << "\"";
            cancel.cancel();
            finish();
            return;
        }
        kx::kxIoDeviceByteContainerReadOnly device(batch.buffer.data() + begin, size_t(end - begin));
        functor(**found, device, cancel);
        begin = end;
    }
    finish();
}

}  // namespace tq::server
