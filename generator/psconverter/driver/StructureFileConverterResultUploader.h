#pragma once
// Upload of conversion results to the directory's geometry pool from a thread of its own. The driver
// hands finished results in (queueResults); the thread takes everything pending as one batch and
// sends it as one multipart/form-data PUT to <directory>/api/backend/geometrypool/<gp>/convresult
// (expected 201), then removes the batch's temporary source-model files.
//
// Parts per result, in batch order:
//   "convinfo"         the conversion summary (JSON), "x-perlanth-data-length"
//   "convresult"       the conversion information document, from memory or its file,
//                      "x-perlanth-data-length" and "Digest: md5=<b64>,sha256=<b64>"
//   "sourcemodellist"  a zlib stream of u32 zq::SourceModelBlobInfo::sStreamVersion, u32 count and the
//                      count blob-information records (zqSourceModelBlobInfo.h), little-endian,
//                      "x-perlanth-data-length" (compressed bytes)
//   then per source model without error, file name its id: "sourcemodeldata" (high-def data) and
//   "generationdata" (blob), each with "Digest" and no length header.
// The answer is NDJSON: a row with "error" fails the run.
//
// Only results with an id and a conversion summary go up (others are skipped with a CRITICAL line); a
// batch whose request cannot be built whole sends nothing. The ok flag only ever goes from true to
// false. Threads: queueResults, isStalled, finishAndReport, the constructor and the destructor belong to
// the driver's thread; the upload thread runs run().

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/kxCancelInterface.h"
#include "generator/gendata/SourceModelProcessingStats.h"
#include "generator/psconverter/records/JobPayloads.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxThread.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace kx {
class kxIoDeviceMemoryChunkAndSwapBuffer;
namespace http {
class MultiPartBuilder;
}
}  // namespace kx

namespace tq {
namespace server {
namespace structure {

class StructureFileConverterResultUploader : public kx::kxThread {
public:
    // Back-pressure limits: above them the driver pushes no new job until a batch is taken.
    static constexpr uint64_t kStallBytes = uint64_t(512) << 20;
    static constexpr uint64_t kStallCount = 25000;
    // The thread is woken by a hand-over only above this many pending results (or when stalled).
    static constexpr uint64_t kWakeCount = 16;

    // cancel may be null and connectionPool must outlive the uploader; the pool id and the URL are
    // copied. Starts the thread.
    StructureFileConverterResultUploader(const kx::kxCancelInterfaceReadOnly* cancel,
                                         const std::string& geometryPoolId,
                                         kx::http::HttpConnectionPool& connectionPool,
                                         const kx::http::HttpUrl& directoryUrl);
    // Stops the thread at its next turn, without draining; pending results (and their temporary
    // files) are left.
    ~StructureFileConverterResultUploader() override;

    bool isStalled() const;
    // Moves results into the pending list (results is left empty); returns the ok flag.
    bool queueResults(std::list<ConversionJobResult>& results);
    // Ends the thread once everything pending was sent and logs the run summary; false when results
    // were left unsent, else the ok flag.
    bool finishAndReport(uint64_t processedCount, int64_t elapsedMs);

    bool isOk() const { return mOk.load(); }
    uint64_t getResultsSent() const { return mResultsSent; }
    uint64_t getUploadBatches() const { return mUploadBatches; }

protected:
    void run() override;

private:
    struct ThreadStats;
    // The parts in one request (RequestCounts), then sent, then the temporary files removed.
    struct RequestCounts {
        uint64_t results = 0;       // results in the request
        uint64_t sourceModels = 0;  // their source models
    };
    void processBatch(std::list<ConversionJobResult>& batch, ThreadStats& stats);
    // False when a part could not be queued: nothing is then sent.
    bool buildRequest(std::list<ConversionJobResult>& batch, kx::http::MultiPartBuilder& builder,
                      std::list<std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer>>& lists,
                      RequestCounts& counts, ThreadStats& stats);
    bool queueResult(ConversionJobResult& result, kx::http::MultiPartBuilder& builder,
                     std::list<std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer>>& lists,
                     ThreadStats& stats, bool& whole);
    static bool queueSourceModel(const SourceModelResult& model, kx::http::MultiPartBuilder& builder,
                                 ThreadStats& stats);
    void sendRequest(kx::http::MultiPartBuilder& builder, const RequestCounts& counts);
    static void removeTemporaryFiles(const std::list<ConversionJobResult>& batch, ThreadStats& stats);
    // The NDJSON answer row check.
    bool checkAnswerRow(const kx::kxVariant::kxVariantMapImpl& row, const char* text, size_t size);

    SourceModelProcessingStats mSourceModelStats;  // every uploaded source model (upload thread)
    uint64_t mResultsSent = 0;                     // results put into requests (upload thread)
    uint64_t mUploadBatches = 0;                   // batches taken (upload thread)
    const std::string mGeometryPoolId;             // a copy: the caller's text may not outlive the thread
    kx::http::HttpConnectionPool& mConnectionPool;
    const kx::http::HttpUrl mDirectoryUrl;
    std::list<ConversionJobResult> mPending;       // handed in, not yet taken
    uint64_t mPendingCount = 0;                    // results in mPending
    uint64_t mPendingBytes = 0;                    // byteSize sum of mPending
    mutable kx::kxMutex mMutex;                    // guards the pending list and the three flags below
    kx::kxWaitCondition mWake;                     // wakes the thread
    const kx::kxCancelInterfaceReadOnly* mCancel;  // may be null
    bool mStalled = false;                         // too much pending; cleared when a batch is taken
    bool mStop = false;                            // destructor: leave without draining
    bool mFinish = false;                          // finishAndReport: leave once drained
    std::atomic<bool> mOk{true};                   // false once a result could not be sent
};

}  // namespace structure
}  // namespace server
}  // namespace tq
