#include <chrono>
#include <memory>
#include <thread>

#include "cli/commands/CliGeneratorCommandsImpl.h"
#include "cli/commands/DocStoreDocIt.h"
#include "cli/core/DirectoryCredentials.h"
#include "kxSystem/kxLogObject.h"
#include "orvane/tqDocStoreSyncFromEs.h"

namespace tq {

namespace {

// Identifiers the listing may queue per synchronisation worker before it waits.
constexpr uint32_t kQueuedIdsPerWorker = 20000;
constexpr size_t kSyncBatchSize = 10000;
constexpr int kPollMs = 15;

}  // namespace

ProcessReturnCodes CliGeneratorCommandsImpl::GeneratorSyncmetadataImpl(
    kx::http::HttpUrl& indexUrl, std::string& directoryNickname, std::string& projectId, int64_t& workerCount,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::HttpUrl directoryUrl;
    if (!cli::LoadDirectoryCredentials(directoryNickname, directoryUrl, HSS_Backend))
        return PRC_NoCredentials;
    const int workers = static_cast<int>(workerCount);
    kx::http::HttpConnectionPool pool;
    pool.setMaxPendingConnection(static_cast<size_t>(workers) + 1);
    server::DocStoreSyncFromEs sync(pool, directoryUrl, &cancel, workers, kSyncBatchSize);
    auto listing = std::make_unique<DocStoreDocIt>(pool, cancel, projectId, directoryUrl,
                                                   static_cast<uint32_t>(workers) * kQueuedIdsPerWorker);
    if (!listing->startThread()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start doc store sync";
        return PRC_Failed;
    }
    std::unique_ptr<server::BuildDocumentsIteratorInterface> iterator(std::move(listing));
    bool success = true;
    const bool started = sync.startDocStoreSync(indexUrl, iterator, projectId);
    if (!started) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start doc store sync";
        success = false;
    } else {
        while (sync.isSyncRunning()) {
            if (cancel.shouldCancel()) sync.cancelSync();
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }
    if (cancel.shouldCancel()) return started ? PRC_Success : PRC_Failed;
    std::string resultText;
    bool resultSuccess = false;
    sync.getAndClearLastResult(resultText, resultSuccess);
    if (started || resultSuccess) {
        success = resultSuccess;
        if (!resultSuccess) {
            KX_LOG_CRITICAL(nullptr) << resultText;
        } else if (resultText != projectId) {
            KX_LOG_CRITICAL(nullptr) << "Doc store sync project id mismatch";
            success = false;
        }
    }
    return success ? PRC_Success : PRC_Failed;
}

}  // namespace tq
