// The stored data of one post-process job: every source model the generator cache holds is read
// from it, the rest is asked of the directory in one mode-16 request; each piece is then handed to
// the job's simplify functor as a read-only view on the job's buffer.

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "generator/postprocess/StaticLowDef.h"
#include "gravik/kxJson2Variant.h"
#include "kxSceneGraph/kxBufferAllocation.h"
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

// Room for bytes in buffer; a buffer too small for them is given up before it grows (its bytes are
// not carried over).
void reserveJobBuffer(std::vector<char>& buffer, size_t bytes) {
    if (buffer.capacity() >= bytes) return;
    std::vector<char>().swap(buffer);
    buffer.reserve(bytes);
}

// Appends the cached file at used, the end of the job's bytes so far; batch.buffer may hold stale
// bytes beyond used (a reused buffer), written over without being cleared first.
void readCached(const std::string& path, SourceModelPostProcessContext& context, const std::string& id,
                SourceModelDataTarget& batch, size_t& used, kx::kxVariant::kxVariantListImpl& requests,
                DownloadStatistics& statistics) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open file, fetch it from Directory " << path << " "
                                 << file.getDeviceErrorMsg();
        requests.push_back(kx::kxVariant(id));
        return;
    }
    const size_t size = context.sourceModel->highDefFileSize;
    if (batch.buffer.size() < used + size) batch.buffer.resize(used + size);
    if (file.readBytes(batch.buffer.data() + used, size) != size) {
        KX_LOG_CRITICAL(nullptr) << "Fail to read file, fetch it from Directory " << path << " "
                                 << file.getDeviceErrorMsg();
        requests.push_back(kx::kxVariant(id));
        return;
    }
    used += size;
    batch.ids.push_back(id);
    batch.endOffsets.push_back(used);
    statistics.cacheCompressedSize.add(int64_t(size));
    statistics.cacheDecompressedSize.add(int64_t(context.sourceModel->highDefRawSize));
}

// Tells the board once that a job no longer fetches, whichever path leaves the fetch.
struct Posting {
    PostProcessJobBoard* board;
    bool done = false;
    void post(const std::shared_ptr<PostProcessJobBoard::PostedJob>& job) {
        if (!done) board->post(job);
        done = true;
    }
    ~Posting() { post(nullptr); }
};

// Simplifies pieces of the jobs still running until none is left; their durations go to threadResult.
void helpRunningJobs(PostProcessJobBoard& board, PostProcessThreadResult& threadResult,
                     kx::kxCancelInterface& cancel, StaticLowDefOutput& output, uint32_t normalFormat,
                     GenerationUtils& utils) {
    PostProcessThreadResult helped;
    SimplifyFunctor functor(output, helped, normalFormat, utils.getTempFolder());
    PostProcessJobBoard::Piece piece;
    for (std::shared_ptr<PostProcessJobBoard::PostedJob> job = board.takeAny(piece, cancel); job;
         job = board.takeAny(piece, cancel)) {
        {
            kx::kxIoDeviceByteContainerReadOnly device(piece.data, piece.size);
            functor(*piece.context, device, cancel);
        }
        board.release(job);
    }
    threadResult.merge(helped);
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
                       GenerationUtils& utils, PostProcessJobBoard* board) {
    // The source models' meshes are loaded, rebuilt and freed one after another on this thread: the
    // arrays of one are kept for the next.
    const kx::kxBufferReuseScope reuse;
    // Without a run's board the job shares nothing: it takes its own pieces from a board of its own.
    PostProcessJobBoard alone(1);
    PostProcessJobBoard& shared = board != nullptr ? *board : alone;
    shared.enter();
    const std::shared_ptr<PostProcessJobBoard::PostedJob> posted =
        std::make_shared<PostProcessJobBoard::PostedJob>();
    Posting posting{&shared};
    PostProcessThreadResult local;
    SourceModelDataTarget& batch = posted->data;
    batch.buffer = shared.takeBuffer();
    reserveJobBuffer(batch.buffer, size_t(job.dataSize));
    size_t used = 0;  // end of the job's bytes in batch.buffer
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
    for (SourceModelPostProcessContext* context : job.contexts) {
        const std::string id = instancegraph::IdText(context->sourceModel->id);
        if (cacheFolder.empty()) {
            requests.push_back(kx::kxVariant(id));
            continue;
        }
        if (cancel.shouldCancel()) {
            finish();
            return;
        }
        const std::string path = generatorCachePath(cacheFolder, id, ".brreb");
        if (path.empty() || !kx::kxDirUtils::FileExistsUtf8(path)) {
            requests.push_back(kx::kxVariant(id));
            continue;
        }
        readCached(path, *context, id, batch, used, requests, local.downloadStatistics);
    }
    batch.buffer.resize(used);  // the download appends after the cached pieces
    if (!requests.empty()) {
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
    SimplifyFunctor functor(output, local, normalFormat, utils.getTempFolder());
    if (batch.ids.size() != batch.endOffsets.size() || batch.ids.size() != job.contexts.size()) {
        KX_LOG_CRITICAL(nullptr) << "Cancel generation : received unexpected source model data";
        cancel.cancel();
        finish();
        return;
    }
    // The pieces in stored order. One that matches no context ends the list; the job cancels once
    // the pieces before it are simplified.
    bool unmatched = false;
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
            unmatched = true;
            break;
        }
        posted->pieces.push_back({*found, batch.buffer.data() + begin, size_t(end - begin)});
        begin = end;
    }
    posting.post(posted);
    PostProcessJobBoard::Piece piece;
    while (shared.takeOwn(posted, piece)) {
        kx::kxIoDeviceByteContainerReadOnly device(piece.data, piece.size);
        functor(*piece.context, device, cancel);
    }
    if (unmatched) {
        KX_LOG_CRITICAL(nullptr)
            << "Cancel generation : Received source model for unregistered source model unique id \""
            << batch.ids[posted->pieces.size()] << "\"";
        cancel.cancel();
        finish();
        return;
    }
    finish();
    shared.giveBack(posted);
    if (board != nullptr && board->allEntered())
        helpRunningJobs(*board, threadResult, cancel, output, normalFormat, utils);
}

}  // namespace tq::server
