/*
 * Sends finished conversion results to a geometry pool from one background thread, so that the
 * producer does not wait for the network. queueResults() adds to a pending list under mMutex;
 * run() takes the whole list at once, releases the mutex, and has the batch built into one
 * multipart request, sent and its temporary files removed. mOk is cleared by any upload error and
 * not set again here, so a failure shows up in later calls of queueResults() and in
 * finishAndReport(). Call finishAndReport() to get the pending results sent; the destructor alone
 * stops without sending them.
 */
#include "generator/psconverter/driver/StructureFileConverterResultUploader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gravik/kxIoDeviceXNDJsonParser.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/MultiPartBuilder.h"

namespace tq {
namespace server {
namespace structure {

namespace {

using Stat = kx::NumericStatistics<int64_t>;
using kx::kxStringUtils;

const char* const kOctet = "application/octet-stream";
const char* const kJson = "application/json; charset=utf-8";
// Goes with the summary, the conversion result and the source-model list; the data parts of a
// source model carry only a digest.
const char* const kLength = "x-perlanth-data-length";

std::string digestValue(const std::string& md5, const std::string& sha256) {
    return "md5=" + md5 + ",sha256=" + sha256;
}

kx::http::HttpHeaders contentType(const char* type) {
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", type);
    return headers;
}

}  // namespace

// Figures of the upload thread.
struct StructureFileConverterResultUploader::ThreadStats {
    Stat preparation;                                                               // ms per batch
    Stat upload;                                                                    // ms per batch
    Stat removal;                                                                   // ms per batch
    // Disk means that the part was queued from a file, Memory that it was queued from a buffer.
    Stat convResultDisk, convResultMemory, hdDisk, hdMemory, blobDisk, blobMemory;  // bytes per part
};

StructureFileConverterResultUploader::StructureFileConverterResultUploader(
    const kx::kxCancelInterfaceReadOnly* cancel, const std::string& geometryPoolId,
    kx::http::HttpConnectionPool& connectionPool, const kx::http::HttpUrl& directoryUrl)
    : mGeometryPoolId(geometryPoolId),
      mConnectionPool(connectionPool),
      mDirectoryUrl(directoryUrl),
      mCancel(cancel) {
    mSourceModelStats.reset(0, 0);
    // Last step of the constructor, because run() may start at once and uses the members set up
    // before this line.
    startThread();
}

// Stops the thread between two batches: one already being processed is finished first, while
// results still pending are dropped. The wait is needed because run() uses members that are
// destroyed after this body.
StructureFileConverterResultUploader::~StructureFileConverterResultUploader() {
    {
        kx::kxMutexLocker lock(mMutex);
        mStop = true;
        mWake.wakeAll();
    }
    waitThread();
}

// Tells the producer to hold back. Set by queueResults() when too much is pending and cleared by
// run() as soon as it takes the list, before the upload itself.
bool StructureFileConverterResultUploader::isStalled() const {
    kx::kxMutexLocker lock(mMutex);
    return mStalled;
}

// Moves the results into the pending list and leaves the caller's list empty. The return value
// tells whether uploads have gone well so far, not whether these results were sent; they are
// accepted even after an earlier error.
bool StructureFileConverterResultUploader::queueResults(std::list<ConversionJobResult>& results) {
    if (results.empty()) {
        return mOk.load();
    }
    uint64_t bytes = 0;
    // Summed before the mutex is taken to keep the locked part short, and before the splice, after
    // which results is empty.
    for (const ConversionJobResult& result : results) {
        bytes += result.byteSize();
    }
    kx::kxMutexLocker lock(mMutex);
    mPendingCount += results.size();
    // Relinks the list nodes, so no result data is copied while the mutex is held.
    mPending.splice(mPending.end(), results);
    mPendingBytes += bytes;
    // Either limit is enough, and reaching it exactly does not stall. The warning appears once per
    // stall, as the flag stays set until run() takes the list.
    if (mPendingBytes > kStallBytes || mPendingCount > kStallCount) {
        if (!mStalled) {
            KX_LOG_WARNING(nullptr) << "Stall worker, too many results pending for upload " << mPendingCount
                                    << " holding "
                                    << kxStringUtils::humanizeNumberGeneric(
                                           static_cast<double>(mPendingBytes), 3, 1, true, true, false)
                                    << "B";
            mStalled = true;
        }
        mWake.wakeAll();
    } else if (mStalled || mPendingCount > kWakeCount) {
        mWake.wakeAll();
    }
    return mOk.load();
}

// Called on the upload thread for each row of the answer. A row with an "error" key marks the
// upload as failed even when the HTTP status was the expected one; the raw text is logged because
// it holds the reason.
bool StructureFileConverterResultUploader::checkAnswerRow(const kx::kxVariant::kxVariantMapImpl& row,
                                                          const char* text, size_t size) {
    if (row.count("error") != 0) {
        KX_LOG_CRITICAL(nullptr) << "Error uploading conversion results, received : "
                                 << std::string(text, size);
        mOk.store(false);
        return false;
    }
    return true;
}

// Builds, sends and cleans up one batch on the upload thread, without mMutex. The batch has to
// stay alive until the request is done, as its parts are queued from the buffers and files of the
// results.
void StructureFileConverterResultUploader::processBatch(std::list<ConversionJobResult>& batch,
                                                        ThreadStats& stats) {
    const int64_t preparationStart = kx::kxSystemUtils::GetTimeBaseMs();
    kx::http::MultiPartBuilder builder;
    std::list<std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer>> lists;  // kept until sent
    RequestCounts counts;
    const bool whole = buildRequest(batch, builder, lists, counts, stats);
    stats.preparation.add(kx::kxSystemUtils::GetTimeBaseMs() - preparationStart);

    const int64_t uploadStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (!whole) {
        // Sending part of a batch would store results without all of their parts.
        KX_LOG_CRITICAL(nullptr) << "Error uploading conversion results : the request could not be built "
                                 << builder.getDeviceErrorMsg();
        mOk.store(false);
    } else {
        sendRequest(builder, counts);
    }
    // Also recorded when nothing was sent, so each batch adds one sample to every timing.
    stats.upload.add(kx::kxSystemUtils::GetTimeBaseMs() - uploadStart);
    // Comes after the request, because parts queued by path need their files until then. It runs
    // after a failure too: a batch is not tried again, so nothing would use the files later.
    removeTemporaryFiles(batch, stats);
}

// Queues the parts of all results in the batch. One part that cannot be queued makes it return
// false, and processBatch() then sends nothing of the batch. An invalid result is only skipped and
// does not hold up the others.
bool StructureFileConverterResultUploader::buildRequest(
    std::list<ConversionJobResult>& batch, kx::http::MultiPartBuilder& builder,
    std::list<std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer>>& lists, RequestCounts& counts,
    ThreadStats& stats) {
    for (ConversionJobResult& result : batch) {
        // A result without summary would never be served by the cache and could hide a failure.
        if (result.id.empty() || result.convinfo.empty()) {
            KX_LOG_CRITICAL(nullptr) << "Trying to upload an invalid result for job " << result.id
                                     << ", skip it upload";
            // Skipped before it is counted as a result. It stays in the batch, so the temporary
            // files of its source models are still removed.
            continue;
        }
        ++counts.results;
        bool whole = true;
        if (!queueResult(result, builder, lists, stats, whole)) return false;
        for (const SourceModelResult& model : result.sourceModels) {
            ++counts.sourceModels;
            if (!model.error.empty()) {
                KX_LOG_WARNING(nullptr) << "Outsourced build process has failed : " << model.error;
                // A model with an error gets no data parts and does not enter the model
                // statistics, but it is still counted and still has its entry in the source-model
                // list written by queueResult().
                continue;
            }
            mSourceModelStats.add(model.statistics);
            // The call stands left of the && so that it runs even when whole is already false.
            whole = queueSourceModel(model, builder, stats) && whole;
        }
        if (!whole) return false;
    }
    return true;
}

// The result's own parts: its summary, its conversion result and its source-model list (whose
// device joins lists). A failed result keeps no source model. whole is cleared when a part could
// not be queued; false when the source-model list could not be written.
bool StructureFileConverterResultUploader::queueResult(
    ConversionJobResult& result, kx::http::MultiPartBuilder& builder,
    std::list<std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer>>& lists, ThreadStats& stats,
    bool& whole) {
    kx::http::HttpHeaders json = contentType(kJson);
    json.setHeaderValue(kLength, std::to_string(result.convinfo.size()));
    // The summary is queued while the headers hold no Digest yet; the same object then gets the
    // length and digest of the conversion result. Queuing it later would attach the wrong values.
    whole = builder.queueSrcText(result.convinfo, "convinfo", nullptr, json) && whole;
    json.setHeaderValue(kLength, std::to_string(result.convresultSize));
    json.setHeaderValue("Digest", digestValue(result.md5, result.sha256));
    // An empty path means that the conversion result is held in memory; otherwise it is read from
    // its file. The size for the header and the statistics is convresultSize in both cases.
    if (result.convresultPath.empty()) {
        whole = builder.queueSrcBuffer(result.convresultBytes.data(), result.convresultBytes.size(),
                                       "convresult", nullptr, json) &&
                whole;
        stats.convResultMemory.add(result.convresultSize);
    } else {
        whole = builder.queueSrcFileUtf8("convresult", result.convresultPath, json) && whole;
        stats.convResultDisk.add(result.convresultSize);
    }
    if (!result.success) {
        // Done before the list is written, so a failed result gets a list of zero entries, and
        // buildRequest() finds no model to queue afterwards.
        result.sourceModels.clear();
    }

    auto list = std::make_unique<kx::kxIoDeviceMemoryChunkAndSwapBuffer>("/tmp", 32768, 32768, 524288);
    std::string error;
    // The callback ignores its index and steps through the models with this iterator, so the
    // writer has to ask for each entry once and in order.
    auto next = result.sourceModels.cbegin();
    const bool compressed = zq::WriteSourceModelList(
        *list, result.sourceModels.size(),
        [&](size_t) -> const zq::SourceModelBlobInfo& { return (next++)->blobInfo; }, error);
    if (!compressed) {
        KX_LOG_CRITICAL(nullptr) << "Fail to init zip compressor " << error;
        whole = false;
        return false;
    }
    kx::http::HttpHeaders octet = contentType(kOctet);
    octet.setHeaderValue(kLength, std::to_string(list->size()));
    // Writing leaves the position at the end of the data; without going back to the start the part
    // would be read from there.
    list->seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    whole = builder.queueSrcDevice(*list, "sourcemodellist", nullptr, octet) && whole;
    // The builder was given the device itself, so it must live until the request is sent. Moving
    // the pointer hands ownership to processBatch() and leaves the device at the same address.
    lists.push_back(std::move(list));
    return true;
}

// A source model's geometry and generation data, from memory or from its files. False when a part
// could not be queued.
bool StructureFileConverterResultUploader::queueSourceModel(const SourceModelResult& model,
                                                            kx::http::MultiPartBuilder& builder,
                                                            ThreadStats& stats) {
    const zq::SourceModelBlobInfo& info = model.blobInfo;
    kx::http::HttpHeaders hd = contentType(kOctet);
    hd.setHeaderValue("Digest", digestValue(info.hdMd5, info.hdSha256));
    kx::http::HttpHeaders blob = contentType(kOctet);
    blob.setHeaderValue("Digest", digestValue(info.blobMd5, info.blobSha256));
    bool whole;
    // A filled buffer wins; an empty one means that the data is in the file at hdPath.
    if (!model.hdData.empty()) {
        whole = builder.queueSrcBuffer(model.hdData.data(), model.hdData.size(), "sourcemodeldata",
                                       info.id.c_str(), hd);
        stats.hdMemory.add(static_cast<int64_t>(info.hdWrittenBytes));
    } else {
        whole = builder.queueSrcFileUtf8("sourcemodeldata", model.hdPath, hd, info.id.c_str());
        stats.hdDisk.add(static_cast<int64_t>(info.hdWrittenBytes));
    }
    if (!model.blobData.empty()) {
        whole = builder.queueSrcBuffer(model.blobData.data(), model.blobData.size(), "generationdata",
                                       info.id.c_str(), blob) &&
                whole;
        stats.blobMemory.add(static_cast<int64_t>(info.blobWrittenBytes));
    } else {
        // As above, the queue call comes first so that an earlier failure does not skip it; the
        // result is true only when both parts were queued.
        whole = builder.queueSrcFileUtf8("generationdata", model.blobPath, blob, info.id.c_str()) && whole;
        stats.blobDisk.add(static_cast<int64_t>(info.blobWrittenBytes));
    }
    return whole;
}

// The request to the pool's "convresult", its answer rows checked; a failure clears mOk.
void StructureFileConverterResultUploader::sendRequest(kx::http::MultiPartBuilder& builder,
                                                       const RequestCounts& counts) {
    mResultsSent += counts.results;
    KX_LOG_TRACE(nullptr) << "Upload " << counts.results << " and " << counts.sourceModels
                          << " source models";
    kx::http::HttpUrl url(mDirectoryUrl);
    url.pushEncodedPath("/api/backend/geometrypool");
    url.pushNonEncodedPath(mGeometryPoolId);
    url.pushEncodedPath("convresult");
    kx::http::HttpConnectionLocker connection(mConnectionPool, url);
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", builder.generateContentTypeHeaderValueWithBoundary("form-data"));
    kx::http::HttpConnectionParameters parameters;
    // One request carries a whole batch, so it may take up to 15 minutes.
    parameters.requestTimeoutSec = 900;
    // The answer is parsed row by row as it arrives, and checkAnswerRow() runs inside the
    // HttpPut() call below. An error row can therefore clear mOk although the request returns
    // normally.
    kx::json::kxIoDeviceXNDJsonParser parser([this](const kx::kxVariant::kxVariantMapImpl& row,
                                                    const char* text,
                                                    size_t size) { return checkAnswerRow(row, text, size); });
    kx::http::HttpResult answer(&parser);
    const bool sent = kx::http::HttpHelpers::HttpPut(connection, url, builder, 201, &answer, &parameters,
                                                     &headers, mCancel);
    // The parser is finalized only after a successful request; this covers an answer that ends in
    // an incomplete or invalid row.
    if (!sent || !parser.finalizeXNDJsonParsing()) {
        KX_LOG_CRITICAL(nullptr) << "Error uploading conversion results : " << connection->getLastErrorMsg()
                                 << " " << parser.getDeviceErrorMsg();
        mOk.store(false);
    }
}

// The source models' temporary files, a DEBUG line when their removal is slow.
void StructureFileConverterResultUploader::removeTemporaryFiles(const std::list<ConversionJobResult>& batch,
                                                                ThreadStats& stats) {
    const int64_t removalStart = kx::kxSystemUtils::GetTimeBaseMs();
    uint64_t fileCount = 0;
    for (const ConversionJobResult& result : batch) {
        for (const SourceModelResult& model : result.sourceModels) {
            fileCount += 2;
            for (const std::string* path : {&model.hdPath, &model.blobPath}) {
                // An empty path means that the data was never in a file, and ENOENT that the file
                // is already gone; neither is worth a warning. A failed removal does not affect
                // mOk.
                if (!path->empty() && std::remove(path->c_str()) != 0 && errno != ENOENT) {
                    KX_LOG_WARNING(nullptr) << "Fail to remove temporary file " << *path;
                }
            }
        }
    }
    const int64_t removalMs = kx::kxSystemUtils::GetTimeBaseMs() - removalStart;
    // Both limits must be passed. Removing 4 files in 300 ms is 75 ms each and is logged; 200
    // files in 5000 ms is 25 ms each, and 2 files in 200 ms stays under the total, so neither is.
    // The first test keeps the division from having a zero divisor.
    if (fileCount != 0 && static_cast<double>(removalMs) / static_cast<double>(fileCount) > 64.0 &&
        removalMs > 250) {
        KX_LOG_DEBUG("perf") << "Slow file removing ! Remove " << fileCount << " temporary files in "
                             << kxStringUtils::humanizeDuration(removalMs, 1, false);
    }
    stats.removal.add(removalMs);
}

namespace {

// The HDD and RAM cells of one kind of data.
void methodCells(const Stat& disk, const Stat& memory, kx::AsciiTableBuilder& table) {
    // Each share is relative to disk and memory together. One file part of 900 bytes and three
    // memory parts of 100 bytes in total give HDD 25% of the count and 90% of the size, RAM 75%
    // and 10%.
    const double count = static_cast<double>(disk.getCount() + memory.getCount());
    const double sum = static_cast<double>(disk.getSum() + memory.getSum());
    for (const Stat* stat : {&disk, &memory}) {
        // Dashes fill both cells so that the columns stay aligned. Leaving here also means that
        // the divisions below are reached only with a nonzero total.
        if (stat->getSum() == 0) {
            table << "-"
                  << "-";
            continue;
        }
        const float countShare = static_cast<float>(static_cast<double>(stat->getCount()) / count);
        const float sizeShare = static_cast<float>(static_cast<double>(stat->getSum()) / sum);
        table << kxStringUtils::humanizeNumberGeneric(static_cast<double>(stat->getCount()), 3, 1, false,
                                                      true, true) +
                     " (" + kxStringUtils::humanizeNumberPercent(countShare, 3, 1) + ")"
              << kxStringUtils::humanizeNumberGeneric(static_cast<double>(stat->getSum()), 3, 1, true, true,
                                                      false) +
                     "B (" + kxStringUtils::humanizeNumberPercent(sizeShare, 3, 1) + ")";
    }
}

void timingRow(kx::AsciiTableBuilder& table, const char* name, const Stat& stat) {
    // Without samples the row shows zeros: the average would divide by zero, and the minimum and
    // maximum would have no meaning.
    const bool any = stat.getCount() != 0;
    const double average =
        any ? static_cast<double>(stat.getSum()) / static_cast<double>(stat.getCount()) : 0.0;
    table << name << kxStringUtils::humanizeDuration(any ? stat.getMin() : 0, 1, false)
          << kxStringUtils::humanizeDuration(average, 1, false)
          << kxStringUtils::humanizeDuration(any ? stat.getMax() : 0, 1, false)
          << kxStringUtils::humanizeDuration(stat.getSum(), 1, false) << kx::AsciiTableBuilder::EndOfRow;
}

}  // namespace

// Body of the upload thread. mMutex is held whenever the loop looks at the shared fields and is
// released only for processBatch() and inside the wait. After the loop the figures gathered in the
// local stats are logged.
void StructureFileConverterResultUploader::run() {
    ThreadStats stats;
    std::list<ConversionJobResult> batch;
    mMutex.lock();
    for (;;) {
        // Tested before the pending list, so a stop or a cancel leaves whatever is still queued
        // unsent.
        if (mStop || (mCancel != nullptr && mCancel->shouldCancel())) {
            break;
        }
        if (!mPending.empty()) {
            batch.swap(mPending);
            // The swap puts the previous batch, already processed, into mPending. Without this
            // clear() it would be sent again.
            mPending.clear();
            mPendingCount = 0;
            mPendingBytes = 0;
            mStalled = false;
            // Released for the whole upload, so that queueResults() can go on filling the list
            // meanwhile. The loop then looks at the list again before it waits, which catches
            // results that arrived without a wake-up.
            mMutex.unlock();
            ++mUploadBatches;
            processBatch(batch, stats);
            mMutex.lock();
            continue;
        }
        // Reached only with an empty list, so finishing first drains everything that was queued.
        if (mFinish) {
            break;
        }
        // Gives up the mutex while it sleeps and holds it again on return. Every condition is
        // tested anew afterwards, so a wake-up without work does no harm.
        mWake.wait(mMutex);
    }
    mMutex.unlock();

    KX_LOG_DEBUG("psconverter") << "\n"
                                << [&stats] {
                                       kx::AsciiTableBuilder table("3d data transfer method");
                                       table << ""
                                             << "HDD" << kx::AsciiTableBuilder::FuseWithNextCell << ""
                                             << "RAM" << kx::AsciiTableBuilder::FuseWithNextCell << ""
                                             << kx::AsciiTableBuilder::EndOfRow;
                                       table << ""
                                             << "Count"
                                             << "Size"
                                             << "Count"
                                             << "Size" << kx::AsciiTableBuilder::EndOfRow;
                                       table << "Conv result Data";
                                       methodCells(stats.convResultDisk, stats.convResultMemory, table);
                                       table << kx::AsciiTableBuilder::EndOfRow << "3D Data";
                                       methodCells(stats.hdDisk, stats.hdMemory, table);
                                       table << kx::AsciiTableBuilder::EndOfRow << "Generation Data";
                                       methodCells(stats.blobDisk, stats.blobMemory, table);
                                       table << kx::AsciiTableBuilder::EndOfRow;
                                       return table.toString();
                                   }();
    KX_LOG_DEBUG("psconverter") << "\n"
                                << [&stats] {
                                       kx::AsciiTableBuilder table("3d data transfer timings");
                                       table << ""
                                             << "min"
                                             << "avg"
                                             << "max"
                                             << "sum" << kx::AsciiTableBuilder::EndOfRow;
                                       timingRow(table, "multipart preparation", stats.preparation);
                                       timingRow(table, "multipart upload", stats.upload);
                                       timingRow(table, "tmp file removal", stats.removal);
                                       return table.toString();
                                   }();
}

// Lets the thread send what is pending, waits for it to end and logs the summary. Nothing may be
// queued afterwards, as no thread is left to send it. The result is false if an upload failed or
// results were left over.
bool StructureFileConverterResultUploader::finishAndReport(uint64_t processedCount, int64_t elapsedMs) {
    {
        kx::kxMutexLocker lock(mMutex);
        mFinish = true;
        mWake.wakeAll();
    }
    // Once the thread has ended, the counters and mSourceModelStats are no longer written to,
    // which is why they can be read below without the mutex.
    waitThread();
    {
        kx::kxMutexLocker lock(mMutex);
        // Results are left over when the thread quit on a cancel before it had taken them.
        if (!mPending.empty()) {
            KX_LOG_CRITICAL(nullptr) << "Not all results were sent to filer";
            return false;
        }
    }
    // A cancelled run or one without jobs gets no summary, but an earlier upload error is still
    // reported.
    if ((mCancel != nullptr && mCancel->shouldCancel()) || processedCount == 0) {
        return mOk.load();
    }
    kx::AsciiTableBuilder table("Conversion job summary");
    table << "Processed"
          << "Sent to cache"
          << "Aborted"
          << "Batches"
          << "Avg jobs/batch"
          << "Avg jobs/sec" << kx::AsciiTableBuilder::EndOfRow;
    // With 250 results in 5 batches over 10000 ms the table shows 50 jobs per batch and 25 jobs
    // per second. Without any batch the average is 0 instead of a division by zero.
    const double perBatch =
        mUploadBatches == 0 ? 0.0 : static_cast<double>(mResultsSent) / static_cast<double>(mUploadBatches);
    const float perSecond = static_cast<float>(mResultsSent) / (static_cast<float>(elapsedMs) / 1000.0f);
    // Aborted is the difference between the two counts: 120 processed and 118 sent give 2. The
    // cast makes the column a signed number.
    table << processedCount << mResultsSent << static_cast<int64_t>(processedCount - mResultsSent)
          << mUploadBatches
          << kxStringUtils::humanizeNumberGeneric(perBatch, 10, 1, false, true, false) + " jobs/batch"
          << kxStringUtils::humanizeNumberGeneric(static_cast<double>(perSecond), 10, 1, false, true, false) +
                 " job/sec"
          << kx::AsciiTableBuilder::EndOfRow;
    KX_LOG_INFO(nullptr) << "PsConverter ran in " << kxStringUtils::humanizeDuration(elapsedMs, 1, true)
                         << " :\n"
                         << table.toString();
    if (mSourceModelStats.getEntryCount() == 0) {
        KX_LOG_INFO(nullptr) << "PsConverter has processed 0 source models";
    } else {
        KX_LOG_INFO(nullptr) << "PsConverter has processed " << mSourceModelStats.getEntryCount()
                             << " source models :\n"
                             << mSourceModelStats.toAsciiTables();
    }
    return mOk.load();
}

}  // namespace structure
}  // namespace server
}  // namespace tq
