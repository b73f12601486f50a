// Result folders, result devices and their consolidation into one upload.

#include <algorithm>

#include "jobs/TaskwellWorker.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceByteCounter.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "kxZipFileBuilder.h"

namespace tq {

using Solver = TaskwellWorker::TaskwellSolverInterface;

namespace {

// 512 KiB for the first chunk and 4 MiB for the chunk size after it, shared by the zip buffer and
// the compression buffer.
constexpr uint64_t kPackFirstChunk = 524288;
constexpr uint64_t kPackChunk = 4194304;
constexpr size_t kBrotliBufferSize = 3145728;

// Bytes the packing and compression buffers keep in memory: half the job's memory limit.
uint64_t packingMemoryBudget(uint64_t maxMemoryMB) { return (maxMemoryMB / 2) << 20; }

}  // namespace

// Creates the folder on first use and returns the same path afterwards. The field is set after the
// creation has succeeded, so a failed call leaves it empty and the next one tries again under a
// new name.
bool Solver::makeFolder(std::string& field, const char* failure, std::string& folder) {
    if (field.empty()) {
        const std::string path =
            kx::kxDirUtils::JoinPath(worker->getWorkingFolder(), NewTimeOrderedUuidText());
        if (!kx::kxDirUtils::MkpathUtf8(path)) {
            setSolverErrorMessage(FailToAllocateResources, std::string(failure) + path);
            return false;
        }
        field = path;
    }
    folder = field;
    return true;
}

// Files the solver leaves in this folder become results: retrieveResultsFromDisk() collects them,
// subfolders included.
bool Solver::getResultFileFolder(std::string& folder) {
    return makeFolder(resultFileFolder, "failed to create result folder : ", folder);
}

// Kept apart from the result folder, so scratch files written here are not collected as results.
bool Solver::getTmpWorkingFolder(std::string& folder) {
    return makeFolder(tmpWorkingFolder, "failed to create tmp working folder : ", folder);
}

// Closes the books on the newest result device. Checking the last entry is enough, because
// getResultFileDevice() runs this before it adds another and consolidateResults() runs it once
// more at the end.
bool Solver::finalizePreviousResultDevice() {
    if (resultFiles.empty()) return true;
    ResultFile& last = resultFiles.back();
    // A use count of 1 means the entry holds the sole reference; a higher count means the solver
    // still has the device and could go on writing to it.
    if (!last.device || last.device.use_count() != 1) {
        setSolverErrorMessage(InternalError, "Previous result device was not released");
        return false;
    }
    if (last.fileStream != nullptr) {
        last.fileStream->close();
    } else if (last.memoryBuffer != nullptr) {
        // Memory is charged once the device is complete and its footprint is known. With a budget
        // of 100, a footprint of 30 leaves 70; one of 130 gives 0, and later results then go to
        // files.
        resultMemoryBudget -= static_cast<int64_t>(last.memoryBuffer->getMemoryFootprint());
        resultMemoryBudget = std::max<int64_t>(resultMemoryBudget, 0);
    }
    return true;
}

// Hands out a new device for one named result. The caller must drop its reference before asking
// for the next one or before consolidation, or finalizePreviousResultDevice() refuses.
bool Solver::getResultFileDevice(std::shared_ptr<kx::kxIoDeviceRandomAccess>& device, const std::string& name,
                                 kx::MimeTypeInfo::Compressible choice) {
    if (!finalizePreviousResultDevice()) return false;
    resultFiles.emplace_back();
    ResultFile& entry = resultFiles.back();
    entry.entryName = name;
    entry.extension = kx::kxDirUtils::ExtractFileExtension(name, true, 1);
    // The entry stays in the list without a device, so the next finalizePreviousResultDevice()
    // fails and the consolidation with it.
    if (entry.extension.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to extract file ext from '" << name << "'";
        return false;
    }
    // An explicit choice wins; the name's type is consulted for eFromName alone, and here it must
    // be plainly compressible.
    entry.compress = choice == kx::MimeTypeInfo::eCompressible ||
                     (choice == kx::MimeTypeInfo::eFromName &&
                      kx::GetMimeTypeInfoFromFileNameOrExt(entry.extension).compressible ==
                          kx::MimeTypeInfo::eCompressible);
    if (resultMemoryBudget > 0) {
        // Both chunk sizes are capped by what is left: with a budget of 1048576, the first is
        // 524288 and the other drops from 2097152 to 1048576.
        const uint64_t budget = static_cast<uint64_t>(resultMemoryBudget);
        auto* buffer = new kx::kxIoDeviceMemoryChunkAndSwapBuffer(
            worker->getWorkingFolder(), std::min<uint64_t>(budget, 524288),
            std::min<uint64_t>(budget, 2097152), budget);
        // memoryBuffer and fileStream are typed, non-owning views of the object that device owns.
        // One of the two is set, and later steps use that to tell a memory result from a file.
        entry.memoryBuffer = buffer;
        entry.device.reset(buffer);
    } else {
        auto* file = new kx::kxIoDeviceFileStream(
            kx::kxDirUtils::JoinPath(worker->getWorkingFolder(), NewTimeOrderedUuidText() + ".res"),
            kx::kxIoDevice::ReadWrite, true);
        entry.fileStream = file;
        entry.device.reset(file);
    }
    if (!entry.device->good()) {
        setSolverErrorMessage(FailToAllocateResources,
                              "Fail to initialize result destination : " + entry.device->getDeviceErrorMsg());
        return false;
    }
    device = entry.device;
    return true;
}

// Appends the files found in the result folder to resultFiles, after those handed out as devices.
// If no folder was ever requested there is nothing to collect, which counts as success.
bool Solver::retrieveResultsFromDisk() {
    if (resultFileFolder.empty()) return true;
    // Folder and file paths get the same form, absolute with forward slashes and a closing slash
    // on the folder, so that the prefix comparison below holds.
    std::string folder = kx::kxDirUtils::GetAbsolutePathUtf8(resultFileFolder, std::string());
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::vector<std::string> files;
    kx::kxDirUtils::GlobFileAndFolderUtf8(folder.substr(0, folder.size() - 1), &files, nullptr, {},
                                          kx::kxDirUtils::GlobRecursive);
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        std::string path = kx::kxDirUtils::GetAbsolutePathUtf8(*it, std::string());
        std::replace(path.begin(), path.end(), '\\', '/');
        ResultFile entry;
        // Entry names are relative to the folder: with "/work/r/", the file "/work/r/sub/a.csv"
        // becomes "sub/a.csv". The subfolder keeps files of the same name apart in the archive.
        entry.entryName = path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
        entry.extension = kx::kxDirUtils::ExtractFileExtension(path, true, 1);
        // Wider than in getResultFileDevice(): whatever is not marked as not compressible is
        // compressed.
        entry.compress =
            kx::GetMimeTypeInfoFromFileNameOrExt(path).compressible != kx::MimeTypeInfo::eNotCompressible;
        auto* file = new kx::kxIoDeviceFileStream();
        // The stream gets just its path here; consolidateResults() opens it when the file's turn
        // comes.
        file->setFilePath(path);
        entry.fileStream = file;
        entry.device.reset(file);
        resultFiles.push_back(std::move(entry));
    }
    return true;
}

bool Solver::failConsolidation() {
    setSolverErrorMessage(FailToConsolidateResult, "Fail to consolidate result");
    return false;
}

namespace {

// Byte counter -> MD5 -> SHA-256 -> sink, in one pass.
struct HashChain {
    kx::kxIoDeviceByteCounter counter;
    kx::kxIoDeviceHash md5{kx::kxIoDeviceHash::Md5};
    kx::kxIoDeviceHash sha256{kx::kxIoDeviceHash::Sha256};
    kx::kxIoDeviceDummy sink;

    // Wired from the tail upwards, so each device has a ready target when it is attached. The tail
    // receives the bytes unchanged and must stay alive until end().
    bool begin(kx::kxIoDevice& tail) {
        if (!sha256.beginDelegation(&tail, kx::kxIoDevice::Write)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to init sha256 hasher " << sha256.getDeviceErrorMsg();
            return false;
        }
        if (!md5.beginDelegation(&sha256, kx::kxIoDevice::Write)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to init md5 hasher " << md5.getDeviceErrorMsg();
            return false;
        }
        if (!counter.beginDelegation(&md5, kx::kxIoDevice::Write)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to init byte counter " << counter.getDeviceErrorMsg();
            return false;
        }
        return true;
    }

    // Ended from the head downwards, the reverse of begin(), so that bytes still held by one
    // device reach the next before that one is finalised. Digests are read after this.
    bool end() {
        if (!counter.endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to byte counter " << counter.getDeviceErrorMsg();
            return false;
        }
        if (!md5.endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize md5 hasher " << md5.getDeviceErrorMsg();
            return false;
        }
        if (!sha256.endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize sha256 hasher " << sha256.getDeviceErrorMsg();
            return false;
        }
        return true;
    }
};

// A null pointer stands for a result held in memory, which needs no reopening.
void reopenForReading(kx::kxIoDeviceFileStream* file) {
    if (file != nullptr && !file->open(kx::kxIoDevice::Read, false)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to reopen tmp file " << file->getDeviceErrorMsg();
    }
}

}  // namespace

// Several results become one zip archive; a single one keeps its own format, with Brotli if it is
// compressible. device is a borrowed pointer: consolidatedDevice owns the object and must outlive
// its use. extensions is added to, not cleared.
bool Solver::consolidateResults(uint64_t& sizeAfterPacking, uint64_t& sizeBeforePacking, std::string& sha256,
                                std::string& md5, std::string& contentEncoding, std::string& extension,
                                std::set<std::string>& extensions, int64_t& fileCount,
                                kx::kxIoDevice*& device) {
    setProgressMessage("Consolidate result");
    if (!finalizePreviousResultDevice() || !retrieveResultsFromDisk()) return failConsolidation();
    if (resultFiles.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Result was not provided by solver";
        return failConsolidation();
    }
    // Counted now, since both branches below empty resultFiles.
    fileCount = static_cast<int64_t>(resultFiles.size());
    // The halving is integer division: a limit of 5 MB gives 2 << 20, or 2097152 bytes.
    const uint64_t memoryBudget = packingMemoryBudget(worker->getMaxMemoryMB());
    if (resultFiles.size() > 1) {
        auto buffer = std::make_shared<kx::kxIoDeviceMemoryChunkAndSwapBuffer>(
            worker->getWorkingFolder(), kPackFirstChunk, kPackChunk, memoryBudget);
        kx::zip::ZipFileBuilder builder(this);
        if (!builder.startZipArchiveCreation(buffer, 5)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to start zip archive creation " << builder.getErrorMsg();
            return failConsolidation();
        }
        sizeBeforePacking = 0;
        // Entries leave the list as they are added, so the list's own hold on each device ends as
        // early as possible.
        while (!resultFiles.empty()) {
            ResultFile& entry = resultFiles.front();
            reopenForReading(entry.fileStream);
            kx::kxIoDeviceRandomAccess* source =
                entry.memoryBuffer != nullptr ? static_cast<kx::kxIoDeviceRandomAccess*>(entry.memoryBuffer)
                                              : entry.fileStream;
            if (source == nullptr) {
                KX_LOG_CRITICAL(nullptr) << "No write device";
                return failConsolidation();
            }
            // The position at the end gives the size; the second seek puts the device back at its
            // start for whoever reads it next.
            source->seek(0, kx::kxIoDeviceRandomAccess::FromEnd);
            const int64_t size = source->getCurrentPos();
            sizeBeforePacking += static_cast<uint64_t>(std::max<int64_t>(size, 0));
            source->seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
            if (entry.fileStream != nullptr) entry.fileStream->close();
            extensions.insert(entry.extension);
            // The builder is handed a shared reference, so the device does not depend on the list
            // entry that is removed below.
            if (!builder.addFile(
                    std::shared_ptr<kx::kxIoDevice>(entry.device), entry.entryName,
                    entry.compress ? kx::MimeTypeInfo::eCompressible : kx::MimeTypeInfo::eNotCompressible,
                    size)) {
                KX_LOG_CRITICAL(nullptr)
                    << "Fail to add file to zip archive creation " << builder.getErrorMsg();
                return failConsolidation();
            }
            // This destroys the object that entry refers to, so nothing may use entry after it.
            resultFiles.pop_front();
        }
        if (!builder.finalizeZipArchiveCreation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize zip archive creation " << builder.getErrorMsg();
            return failConsolidation();
        }
        HashChain chain;
        // The archive is hashed in a separate pass once it is finalised. The sink is enough as
        // tail, because the bytes are already in buffer.
        if (!chain.begin(chain.sink)) return failConsolidation();
        buffer->seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
        if (!buffer->writeBackToDevice(chain.counter)) {
            setSolverErrorMessage(FailToConsolidateResult, "Fail to read back result content " +
                                                               buffer->getDeviceErrorMsg() + " " +
                                                               chain.counter.getDeviceErrorMsg());
            return failConsolidation();
        }
        if (!chain.end()) return failConsolidation();
        sha256 = chain.sha256.getDigestBase64();
        md5 = chain.md5.getDigestBase64();
        sizeAfterPacking = chain.counter.getByteCount();
        buffer->seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
        consolidatedDevice = buffer;
        // Compression inside the archive is part of the zip format, so no content encoding is
        // declared.
        contentEncoding = "identity";
        extension = ".zip";
    } else {
        ResultFile& entry = resultFiles.front();
        HashChain chain;
        std::shared_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer> compressed;
        std::unique_ptr<kx::kxIoDeviceDelegable> compressor;
        if (entry.compress) {
            compressed = std::make_shared<kx::kxIoDeviceMemoryChunkAndSwapBuffer>(
                worker->getWorkingFolder(), kPackFirstChunk, kPackChunk, memoryBudget);
            // With compression the bytes run from compressor to counter, MD5, SHA-256 and then
            // compressed, so the size and both digests describe the Brotli data that is uploaded.
            if (!chain.begin(*compressed)) return failConsolidation();
            compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, 5,
                                                                         kBrotliBufferSize);
            if (!compressor || !compressor->beginDelegation(&chain.counter, kx::kxIoDevice::Write)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to init compressor "
                                         << (compressor ? compressor->getDeviceErrorMsg() : std::string());
                return failConsolidation();
            }
        } else if (!chain.begin(chain.sink)) {
            return failConsolidation();
        }
        reopenForReading(entry.fileStream);
        kx::kxIoDevice& head = compressor ? static_cast<kx::kxIoDevice&>(*compressor) : chain.counter;
        // The solver may have left the position anywhere, usually behind its last write; without
        // the seek the start of the result would be missed.
        entry.device->seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
        size_t uncompressed = 0;
        if (!entry.device->writeBackToDevice(head, &uncompressed)) {
            setSolverErrorMessage(FailToConsolidateResult, "Fail to read back result content " +
                                                               entry.device->getDeviceErrorMsg() + " " +
                                                               head.getDeviceErrorMsg());
            return failConsolidation();
        }
        // Must come before chain.end(): the compressor may still hold data, and its last bytes
        // have to pass through the counter and the hashers.
        if (compressor && !compressor->endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize compressor " << compressor->getDeviceErrorMsg();
            return failConsolidation();
        }
        if (!chain.end()) return failConsolidation();
        sha256 = chain.sha256.getDigestBase64();
        md5 = chain.md5.getDigestBase64();
        sizeAfterPacking = chain.counter.getByteCount();
        // Holds for an uncompressed result and is replaced below otherwise: 1000 bytes compressed
        // to 300 give 1000 before and 300 after.
        sizeBeforePacking = sizeAfterPacking;
        if (compressor) {
            consolidatedDevice = compressed;
            sizeBeforePacking = uncompressed;
            contentEncoding = "br";
        } else {
            // The result's own device is used as it is, without a copy; this second reference
            // keeps it alive when resultFiles is cleared.
            consolidatedDevice = entry.device;
            contentEncoding = "identity";
        }
        // The extension stays that of the content even under Brotli, which shows in
        // contentEncoding alone: "csv" gives ".csv" with "br".
        extension = "." + entry.extension;
        extensions.insert(entry.extension);
        resultFiles.clear();
    }
    auto* randomAccess = dynamic_cast<kx::kxIoDeviceRandomAccess*>(consolidatedDevice.get());
    // Writing or hashing has left the position at the end, so the device is rewound for the
    // reader.
    if (randomAccess != nullptr) randomAccess->seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    device = consolidatedDevice.get();
    return true;
}

}  // namespace tq
