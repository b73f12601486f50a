/*
 * Builds two outputs per source model, the high definition geometry and a generation data blob,
 * and hands them back in memory or as files. Data runs from processAndGenerateFiles through
 * hashing devices, for the blob also a compressor, into buffers that are copied to memory while a
 * budget lasts and otherwise to disk. A builder keeps its devices and buffers as members and so
 * serves one job at a time; parallel work uses copies that draw on the same budget. Large models
 * run first, one by one with the pool given to their stages, then the others in parallel.
 */
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqGeometryPoolManager.h"
#include "skimwaveCore/zqNormalFormat.h"

// Takes the whole count or nothing. With 100 left, a request for 150 fails and leaves the 100, so
// a later 80 still passes. Testing before subtracting keeps the unsigned mRemaining from wrapping.
bool MutexCounter::tryConsume(uint64_t count) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRemaining < count) return false;
    mRemaining -= count;
    return true;
}

uint64_t MutexCounter::used() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTotal - mRemaining;
}

namespace zq {

namespace {

// A small first chunk: most outputs fit in it, and a zeroed 1 MiB chunk per output costs more than
// the compression of a small model.
constexpr uint64_t kFirstChunkSize = 65536;
constexpr uint64_t kChunkSize = 1048576;
constexpr uint64_t kSwapThreshold = 4194304;
constexpr int kBrotliLevel = 5;
constexpr size_t kCompressorBuffer = 3145728;
constexpr uint64_t kFileBlockSize = 1048576;

std::string normalisedFolder(std::string folder) {
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

// Does not touch job.done, which operator() has set to false beforehand, so a failed job shows as
// done false with a text in result.error.
void failJob(SourceModelResult& result, const std::string& text) {
    result.error = text;
    KX_LOG_CRITICAL(nullptr) << text;
}

// The whole of data[0, size) to fd; false on a write error.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // write may take fewer bytes than asked, hence the loop. A call interrupted by a signal is
        // retried; a return of 0 counts as an error, which keeps the loop from spinning without
        // progress.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies the whole buffer into a file written as path + ".tmp" and renamed onto path, through block
// (grown up to kFileBlockSize, kept between calls: a fresh zeroed block per file cost more than the
// write of a small output). One write per block straight to the descriptor: a stdio stream would add
// its own buffer, a stat and a second write for every small file.
bool writeFile(kx::kxIoDeviceMemoryChunkAndSwapBuffer& buffer, const std::string& path, const char* name,
               std::vector<char>& block, std::string& error) {
    // The temporary sits beside the destination, so the rename stays within one directory and path
    // does not show a half-written file.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::string("Failed to open ") + name + " destination file: " + path;
        return false;
    }
    buffer.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    // At least 1, so that an empty buffer ends the loop through got < step. A buffer of 2.5 MiB is
    // read as 1, 1 and 0.5 MiB; a size that is an exact multiple of step takes one more read,
    // which returns 0.
    const size_t step = size_t(std::min<uint64_t>(std::max<uint64_t>(buffer.size(), 1), kFileBlockSize));
    if (block.size() < step) block.resize(step);
    bool written = true;
    for (;;) {
        const size_t got = buffer.readBytes(block.data(), step);
        if (got > 0 && !writeAll(fd, block.data(), got)) written = false;
        if (got < step || !written) break;
    }
    // A read error also gives a short read and would pass for the end of the data, so the buffer's
    // state is checked too.
    written = written && buffer.good();
    // close can report a delayed write error, so its result is needed before the rename. It also
    // runs after a failed write, to release the descriptor.
    const bool closed = ::close(fd) == 0;
    std::string renameError;
    if (!written) {
        error = "Failed to write to destination file: " + path;
    } else if (!closed) {
        error = "Failed to close destination file: " + path;
    } else if (!kx::kxDirUtils::RenameFileUtf8(temporary, path, renameError)) {
        error = "Failed to close destination file: " + path + " (" + renameError + ")";
    } else {
        return true;
    }
    kx::kxDirUtils::RemoveFileUtf8(temporary);
    return false;
}

}  // namespace

PsConverterOutsourcedBuilder::PsConverterOutsourcedBuilder(const std::string& folder, bool poolLayout,
                                                           uint32_t normalFormat, int32_t outputUnit,
                                                           const double* tessellation, bool extractFeatures,
                                                           MutexCounter* budget, float maxObjectSize)
    : mModelStart(std::numeric_limits<int64_t>::min()),
      mStageStart(std::numeric_limits<int64_t>::min()),
      mNormalFormat(normalFormat),
      mFolder(normalisedFolder(folder)),
      mTessellation(tessellation),
      mBudget(budget),
      mOutputUnit(outputUnit),
      mMaxObjectSize(maxObjectSize),
      mPoolLayout(poolLayout),
      mExtractFeatures(extractFeatures) {
    init();
}

// Copies the settings only. init() makes new voxel, cleaner, driver and compressor objects, so
// that copies can work on different threads, while mBudget is copied as a pointer and stays common
// to them. mPool is not taken over: buildSourceModels sets it on the builder for large models.
PsConverterOutsourcedBuilder::PsConverterOutsourcedBuilder(const PsConverterOutsourcedBuilder& other)
    : mModelStart(std::numeric_limits<int64_t>::min()),
      mStageStart(std::numeric_limits<int64_t>::min()),
      mNormalFormat(other.mNormalFormat),
      mFolder(other.mFolder),
      mTessellation(other.mTessellation),
      mBudget(other.mBudget),
      mOutputUnit(other.mOutputUnit),
      mMaxObjectSize(other.mMaxObjectSize),
      mPoolLayout(other.mPoolLayout),
      mExtractFeatures(other.mExtractFeatures) {
    init();
}

PsConverterOutsourcedBuilder::~PsConverterOutsourcedBuilder() = default;

void PsConverterOutsourcedBuilder::init() {
    mVoxels = std::make_unique<tq::server::VoxelGroupHolder>();
    mVoxels->create();
    mCleaner = std::make_unique<MeshCleaner>();
    // An invalid format is only logged, and construction goes on. A missing compressor is likewise
    // found only when operator() runs a job.
    if (mNormalFormat == NormalFormatInvalid) {
        KX_LOG_CRITICAL(nullptr) << "Invalid normal format";
    }
    mDriverHelper = std::make_unique<GeometryDriverHelper>();
    mCompressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli,
                                                                  kBrotliLevel, kCompressorBuffer);
}

// Runs one job from scene to stored outputs. job.result must be set; a job without settings is
// left untouched, its earlier result included. done becomes true only for an empty model or once
// both outputs are stored.
void PsConverterOutsourcedBuilder::operator()(Job& job) {
    if (job.settings == nullptr) return;
    SourceModelResult& result = *job.result;
    result = SourceModelResult();
    result.blobInfo.id = job.id;
    job.done = false;

    // Chains: high def: SHA-256 -> MD5 -> buffer; blob: brotli -> SHA-256 -> MD5 -> buffer.
    kx::kxIoDeviceHash hdSha(kx::kxIoDeviceHash::Sha256), hdMd5(kx::kxIoDeviceHash::Md5);
    kx::kxIoDeviceHash blobSha(kx::kxIoDeviceHash::Sha256), blobMd5(kx::kxIoDeviceHash::Md5);
    const std::string swapFolder = mFolder.empty() ? std::string(".") : mFolder;
    mHdBuffer = std::make_unique<kx::kxIoDeviceMemoryChunkAndSwapBuffer>(swapFolder, kFirstChunkSize,
                                                                         kChunkSize, kSwapThreshold);
    mBlobBuffer = std::make_unique<kx::kxIoDeviceMemoryChunkAndSwapBuffer>(swapFolder, kFirstChunkSize,
                                                                           kChunkSize, kSwapThreshold);
    // The chains are opened from the buffer outwards, so that each device hands its data to one
    // already open.
    if (!hdMd5.beginDelegation(mHdBuffer.get(), kx::kxIoDevice::Write) ||
        !hdSha.beginDelegation(&hdMd5, kx::kxIoDevice::Write)) {
        return failJob(result, "Hash device begin delegation failed for high def");
    }
    if (!blobMd5.beginDelegation(mBlobBuffer.get(), kx::kxIoDevice::Write) ||
        !blobSha.beginDelegation(&blobMd5, kx::kxIoDevice::Write)) {
        return failJob(result, "Hash device begin delegation failed for blob");
    }
    if (!mCompressor) {
        return failJob(result, "Compressor begin delegation failed for generation data blob file");
    }
    // The compressor is kept from job to job, so a delegation still open or an error left by an
    // earlier job is cleared before it joins this job's chain.
    if (mCompressor->isDelegating()) mCompressor->endDelegation();
    mCompressor->clearDeviceError();
    if (!mCompressor->beginDelegation(&blobSha, kx::kxIoDevice::Write)) {
        return failJob(result, "Compressor begin delegation failed for generation data blob file");
    }

    std::string message;
    kx::kxPointer<kx::kxSpatial> node = job.node;
    const uint32_t code =
        processAndGenerateFiles(job.id, node, *job.settings, hdSha, *mCompressor, message, result.statistics);
    node.reset();
    // An empty model is a success without outputs, digests or paths. The compressor outlives this
    // call but blobSha does not, so it is detached here and on the failure below.
    if (code == Empty) {
        mCompressor->endDelegation();
        result.empty = true;
        result.message = message;
        job.done = true;
        return;
    }
    if (code != Processed) {
        mCompressor->endDelegation();
        return failJob(result, "SourceModel " + job.id + " " + message);
    }
    // The chain closes from the producer towards the buffer: finishing the compressor can still
    // push out its last bytes, which the hashes must see before their digests are read. The byte
    // counts are read after it for the same reason.
    if (!mCompressor->endDelegation()) {
        return failJob(result, "Compressor end delegation failed for generation data blob file");
    }
    const uint64_t blobWritten = mCompressor->getCompressedByteCount();
    const uint64_t blobRaw = mCompressor->getUncompressedByteCount();
    result.statistics["blob size raw (B)"] = kx::kxVariant(int64_t(blobRaw));
    result.statistics["blob size file (B)"] = kx::kxVariant(int64_t(blobWritten));
    if (!hdSha.endDelegation())
        return failJob(result, "SHA256 hash device end delegation failed for high def");
    if (!hdMd5.endDelegation()) return failJob(result, "MD5 hash device end delegation failed for high def");
    if (!blobSha.endDelegation()) return failJob(result, "SHA256 hash device end delegation failed for blob");
    if (!blobMd5.endDelegation()) return failJob(result, "MD5 hash device end delegation failed for blob");
    SourceModelBlobInfo& info = result.blobInfo;
    info.hdMd5 = hdMd5.getDigestBase64();
    info.hdSha256 = hdSha.getDigestBase64();
    info.blobMd5 = blobMd5.getDigestBase64();
    info.blobSha256 = blobSha.getDigestBase64();
    mDriverHelper->getLastSaveByteCount(info.hdWrittenBytes, info.hdRawBytes);
    info.blobWrittenBytes = blobWritten;
    info.blobRawBytes = blobRaw;

    // The id is decoded to bytes and written in hex as the file name: AQID decodes to 01 02 03 and
    // gives the base name 010203.
    std::vector<unsigned char> key;
    kx::base64Decode(job.id, key, kx::Base64CharSet::UrlSafeUnpadded);
    const std::string base = kx::hex::encode(key.data(), key.size());
    std::string folder = mFolder;
    if (mPoolLayout) {
        folder = kx::kxDirUtils::JoinPath(
            mFolder, zqGeometryPoolManager::GetSourceModelSubfolder(key.data(), key.size()));
        kx::kxDirUtils::MkpathUtf8(folder);
    }
    result.hdPath = kx::kxDirUtils::JoinPath(folder, base + ".brreb");
    result.blobPath = kx::kxDirUtils::JoinPath(folder, base + ".zorvoblob");

    struct Output {
        const char* name;
        kx::kxIoDeviceMemoryChunkAndSwapBuffer* buffer;
        std::vector<char>* data;
        std::string* path;
    };
    const Output outputs[2] = {{"high def", mHdBuffer.get(), &result.hdData, &result.hdPath},
                               {"blob", mBlobBuffer.get(), &result.blobData, &result.blobPath}};
    // Each output is charged to the budget on its own, high def first. With 10 MB left, 8 MB of
    // high def go to memory, and a 3 MB blob is then refused and goes to a file.
    for (const Output& output : outputs) {
        const uint64_t n = output.buffer->size();
        // A copy, because the result's path is cleared once the data is in memory, while the pool
        // layout still needs it for its file.
        const std::string path = *output.path;
        bool toFile = true;
        if (mBudget != nullptr && mBudget->tryConsume(n)) {
            output.path->clear();
            output.data->resize(size_t(n));
            output.buffer->seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
            if (output.buffer->readBytes(output.data->data(), size_t(n)) != size_t(n)) {
                return failJob(result, "Failed to write to memory");
            }
            // The pool layout writes a file in either case; when the budget allowed it, the caller
            // gets the data in memory and an empty path.
            toFile = mPoolLayout;
        }
        std::string error;
        if (toFile && !writeFile(*output.buffer, path, output.name, mFileBlock, error)) {
            return failJob(result, error);
        }
    }
    mHdBuffer.reset();
    mBlobBuffer.reset();
    job.done = result.error.empty();
}

namespace {

using JobPointer = PsConverterOutsourcedBuilder::Job*;

// One builder per pool thread: copying the writer copies its builder (fresh devices).
struct SourceModelWriter {
    PsConverterOutsourcedBuilder builder;
    void operator()(const JobPointer& job) { builder(*job); }
};

using WriterFunctor = kx::concurrentImpl::IgnoreResultFunctor<SourceModelWriter, JobPointer>;
using BuildSolver = kx::concurrentImpl::MapFunctor<JobPointer, bool, WriterFunctor>;

// From this many triangles a model's stages are spread over the pool.
constexpr uint64_t kLargeModelTriangles = 262144;

uint64_t triangleCount(kx::kxSpatial& node) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, &node, false);
    uint64_t total = 0;
    for (const kx::kxTriMesh* mesh : meshes) {
        // A mesh without an index buffer adds nothing to the total.
        if (mesh->getIBuffer() != nullptr) total += uint64_t(mesh->getIBuffer()->GetIndexQuantity()) / 3;
    }
    return total;
}

}  // namespace

// A failed job does not stop the serial loops or change what they return, so callers must look at
// done and result.error of each job. The prototype itself runs no job; the work is done by copies
// of it.
bool buildSourceModels(std::vector<PsConverterOutsourcedBuilder::Job>& jobs,
                       const PsConverterOutsourcedBuilder& prototype, kx::ConcurrentPool* pool,
                       kx::kxProgressNotifierInterface* notifier) {
    if (pool == nullptr) {
        PsConverterOutsourcedBuilder builder(prototype);
        for (PsConverterOutsourcedBuilder::Job& job : jobs) {
            if (notifier != nullptr && notifier->shouldCancel()) return false;
            builder(job);
        }
        return true;
    }
    // Large models run one at a time, their stages spread over the pool; the others one per thread.
    std::vector<JobPointer> items, large;
    items.reserve(jobs.size());
    for (PsConverterOutsourcedBuilder::Job& job : jobs) {
        // Settings and node are tested before the triangle count, which dereferences the node. A
        // pool of one thread has nothing to spread over, so its jobs all go to items.
        const bool spread = pool->getThreadCount() > 1 && job.settings != nullptr && job.node &&
                            triangleCount(*job.node) >= kLargeModelTriangles;
        (spread ? large : items).push_back(&job);
    }
    if (!large.empty()) {
        PsConverterOutsourcedBuilder builder(prototype);
        // The large models run from the calling thread before the smaller jobs are handed to the
        // pool, so its threads are free for their stages.
        builder.mPool = pool;
        for (JobPointer job : large) {
            // Cancelling here returns before the smaller models have started, and their jobs stay
            // as they were passed in.
            if (notifier != nullptr && notifier->shouldCancel()) return false;
            builder(*job);
        }
    }
    std::vector<BuildSolver::Job> poolJobs;
    poolJobs.reserve(items.size());
    // poolJobs holds the addresses of the entries of items, so items must not grow, shrink or go
    // away while solveRecurse runs.
    for (JobPointer& item : items) poolJobs.push_back(BuildSolver::Job{&item, nullptr});
    // The batch list is taken from its end: reversed, the jobs start in their order. One job per take:
    // an even split by count leaves the threads that finish first idle while a slower one works through
    // its share.
    std::reverse(poolJobs.begin(), poolJobs.end());
    const BuildSolver solver{WriterFunctor(SourceModelWriter{prototype})};
    return pool->solveRecurse(poolJobs, solver, 1, notifier);
}

}  // namespace zq
