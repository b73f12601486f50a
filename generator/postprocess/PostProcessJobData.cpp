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

// A thread's buffer for the cached file of the source model it simplifies: the files of a job are
// read one at a time into memory that stays mapped and cached, not all at once into fresh pages. One
// above kKeptFileBytes is freed after its model.
constexpr size_t kKeptFileBytes = size_t(16) << 20;

std::vector<char>& threadFileBuffer() {
    thread_local std::vector<char> buffer;
    return buffer;
}

// The size bytes of the cached file at path into buffer (grown, never shrunk: its size is not the
// file's); false after the CRITICAL log of the failure.
bool readCached(const std::string& path, size_t size, std::vector<char>& buffer) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open file, fetch it from Directory " << path << " "
                                 << file.getDeviceErrorMsg();
        return false;
    }
    if (buffer.size() < size) buffer.resize(size);
    if (file.readBytes(buffer.data(), size) != size) {
        KX_LOG_CRITICAL(nullptr) << "Fail to read file, fetch it from Directory " << path << " "
                                 << file.getDeviceErrorMsg();
        return false;
    }
    return true;
}

// The mode-16 request body of ids.
std::string requestBody(const kx::kxVariant::kxVariantListImpl& ids) {
    std::string body;
    kx::json::Json2Variant::Convert(kx::kxVariant(ids), body, false);
    return body;
}

// Simplifies piece: from the job's buffer, else from its cached file, else from the directory alone.
// The cache hits and the download go to statistics.
void simplifyPiece(const PostProcessJobBoard::Piece& piece, SimplifyFunctor& functor,
                   kx::kxCancelInterface& cancel, GenerationUtils& utils, DownloadStatistics& statistics) {
    if (piece.data != nullptr) {
        kx::kxIoDeviceByteContainerReadOnly device(piece.data, piece.size);
        functor(*piece.context, device, cancel);
        return;
    }
    const instancegraph::tSourceModelInfo& sourceModel = *piece.context->sourceModel;
    const std::string id = instancegraph::IdText(sourceModel.id);
    std::vector<char>& buffer = threadFileBuffer();
    if (readCached(generatorCachePath(utils.parser->generatorCacheFolder, id, ".brreb"), piece.size,
                   buffer)) {
        statistics.cacheCompressedSize.add(int64_t(piece.size));
        statistics.cacheDecompressedSize.add(int64_t(sourceModel.highDefRawSize));
        {
            kx::kxIoDeviceByteContainerReadOnly device(buffer.data(), piece.size);
            functor(*piece.context, device, cancel);
        }
        if (buffer.capacity() > kKeptFileBytes) std::vector<char>().swap(buffer);
        return;
    }
    SourceModelDataTarget alone;
    kx::kxVariant::kxVariantListImpl request;
    request.push_back(kx::kxVariant(id));
    if (!downloadGenerationData(utils, RequestSourceModelData, requestBody(request), nullptr, nullptr, &alone,
                                &statistics, &cancel)) {
        KX_LOG_CRITICAL(nullptr) << "Cancel generation : got an error during geometry retrieval";
        cancel.cancel();
        return;
    }
    if (alone.ids.size() != 1 || alone.endOffsets.size() != 1 || alone.ids[0] != id ||
        alone.endOffsets[0] > alone.buffer.size()) {
        KX_LOG_CRITICAL(nullptr) << "Cancel generation : received unexpected source model data";
        cancel.cancel();
        return;
    }
    kx::kxIoDeviceByteContainerReadOnly device(alone.buffer.data(), size_t(alone.endOffsets[0]));
    functor(*piece.context, device, cancel);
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
        simplifyPiece(piece, functor, cancel, utils, helped.downloadStatistics);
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
    kx::kxVariant::kxVariantListImpl requests;
    uint64_t requestedBytes = 0;
    const std::string& cacheFolder = utils.parser->generatorCacheFolder;
    const auto finish = [&]() {
        if (threadResult.failed) return;
        if (local.failed) {
            threadResult.failed = true;
        } else {
            threadResult.merge(local);
        }
    };
    // The cached source models are read when they are simplified; the others are asked for at once.
    for (SourceModelPostProcessContext* context : job.contexts) {
        if (cancel.shouldCancel()) {
            finish();
            return;
        }
        const std::string id = instancegraph::IdText(context->sourceModel->id);
        const std::string path =
            cacheFolder.empty() ? std::string() : generatorCachePath(cacheFolder, id, ".brreb");
        if (path.empty() || !kx::kxDirUtils::FileExistsUtf8(path)) {
            requests.push_back(kx::kxVariant(id));
            requestedBytes += context->sourceModel->highDefFileSize;
            continue;
        }
        posted->pieces.push_back({context, nullptr, size_t(context->sourceModel->highDefFileSize)});
    }
    const size_t cachedCount = posted->pieces.size();
    if (!requests.empty()) {
        batch.buffer = shared.takeBuffer();
        reserveJobBuffer(batch.buffer, size_t(requestedBytes));
        batch.buffer.clear();  // the download appends
        if (!downloadGenerationData(utils, RequestSourceModelData, requestBody(requests), nullptr, nullptr,
                                    &batch, &local.downloadStatistics, &cancel)) {
            KX_LOG_CRITICAL(nullptr) << "Cancel generation : got an error during geometry retrieval";
            cancel.cancel();
            finish();
            return;
        }
    }
    SimplifyFunctor functor(output, local, normalFormat, utils.getTempFolder());
    if (batch.ids.size() != batch.endOffsets.size() ||
        cachedCount + batch.ids.size() != job.contexts.size()) {
        KX_LOG_CRITICAL(nullptr) << "Cancel generation : received unexpected source model data";
        cancel.cancel();
        finish();
        return;
    }
    // The downloaded pieces in stored order after the cached ones. One that matches no context ends
    // the list; the job cancels once the pieces before it are simplified.
    const std::string* unmatched = nullptr;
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
            unmatched = &id;
            break;
        }
        posted->pieces.push_back({*found, batch.buffer.data() + begin, size_t(end - begin)});
        begin = end;
    }
    posting.post(posted);
    PostProcessJobBoard::Piece piece;
    while (shared.takeOwn(posted, piece))
        simplifyPiece(piece, functor, cancel, utils, local.downloadStatistics);
    if (unmatched != nullptr) {
        KX_LOG_CRITICAL(nullptr)
            << "Cancel generation : Received source model for unregistered source model unique id \""
            << *unmatched << "\"";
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
