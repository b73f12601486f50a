/*
 * Turns the streamed multipart answer into finished results one part at a time. Starting a part
 * checks its headers and builds a chain of devices; arriving bytes are written to the head of that
 * chain, and the end of the part takes the chain down, settles the cache file and passes the
 * result on. mPartFailed makes the rest of a part a no-op while later parts go on, whereas a false
 * return from a handler stops the answer. Statistics gather per part and are merged into the
 * caller's at the part's end.
 */
#include "generator/gendata/GenerationDataMultipartParser.h"

#include <algorithm>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "gravik/kxJson2Variant.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxUUID.h"
#include "orvane/tqParseSize.h"
#include "wendrel/HttpResult.h"

namespace tq {

namespace {

const char* const kJsonType = "application/json; charset=utf-8";
const char* const kBinaryType = "application/octet-stream";

// For INT64_MIN the subtraction would overflow at a time base of 0 or more, so that start yields
// INT64_MAX.
int64_t elapsedSince(int64_t start) {
    return start == INT64_MIN ? INT64_MAX : kx::kxSystemUtils::GetTimeBaseMs() - start;
}

// An integer with automatic base (0x.. hexadecimal, leading 0 octal), the whole text.
bool readAutoBaseInteger(const std::string& text, uint64_t& value) {
    // strtoull accepts a minus sign and wraps the value, so "-1" would read as
    // 18446744073709551615; signs and a leading space are turned away first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    // The end check rejects trailing text: "0x10" gives 16 and "010" gives 8, but "12a" stops at
    // the a and fails.
    return errno == 0 && end == text.c_str() + text.size();
}

bool parseJsonMap(const std::vector<char>& bytes, kx::kxVariant::kxVariantMapImpl& map) {
    if (bytes.empty()) return false;
    kx::kxVariant value;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(std::string(bytes.begin(), bytes.end()), value, error) ||
        value.toMap() == nullptr) {
        return false;
    }
    map = *value.toMap();
    return true;
}

}  // namespace

GenerationDataMultipartParser::GenerationDataMultipartParser(
    const kx::http::HttpHeaders& answerHeaders, std::vector<char>& workBuffer, const std::string& cacheFolder,
    server::GenerationBlobCallback onBlob, server::GenerationInfoCallback onInfo,
    server::SourceModelDataTarget* target, server::DownloadStatistics* statistics)
    : MultiPartSaxParser(answerHeaders, workBuffer),
      mCacheFolder(cacheFolder),
      mOnBlob(std::move(onBlob)),
      mOnInfo(std::move(onInfo)),
      mTarget(target),
      mStatistics(statistics) {}

GenerationDataMultipartParser::~GenerationDataMultipartParser() {
    // The sniffer was given a plain pointer to the cache file, so it goes before closeCacheFile
    // destroys that file. The delegation is ended here while mPartDevice, the decompressor's
    // output, still exists.
    mSniffer.reset();
    closeCacheFile(false);
    if (mDecompressor && mDecompressor->isDelegating()) {
        mDecompressor->endDelegation();
    }
}

// A refused part still returns true, because false makes the base parser stop. Both flags are
// cleared first, as they still describe the part before.
bool GenerationDataMultipartParser::onPartBegin() {
    mPartFailed = false;
    mFatal = false;
    mPartStartMs = kx::kxSystemUtils::GetTimeBaseMs();
    if (!startPart() && !mFatal) {
        refuse();
    }
    return !mFatal;
}

// Can run at the start of a part or during it, and undoes whatever startPart had set up by then.
// mPartBuffer is left as it is, since the next part that uses it clears it first.
void GenerationDataMultipartParser::refuse() {
    mPartFailed = true;
    mCurrentDevice = nullptr;
    mSniffer.reset();
    closeCacheFile(false);
    if (mDecompressor && mDecompressor->isDelegating()) {
        mDecompressor->endDelegation();
    }
}

// Checks go from headers to kind to receiver, and devices are built last, so a part refused by a
// check has touched neither buffers nor files. An unknown name is held to the binary content type,
// so it can be refused for its type before its name is looked at.
bool GenerationDataMultipartParser::startPart() {
    const std::string& name = getPartName();
    const std::string& fileName = getPartFileName();
    const std::vector<std::string>* contentType = getPartHeader("content-type");
    if (contentType == nullptr || contentType->size() != 1) {
        KX_LOG_CRITICAL(nullptr) << "Missing content-type in filer response for part " << fileName;
        return false;
    }
    const bool json = name == "error" || name == "info";
    if (contentType->front() != (json ? kJsonType : kBinaryType)) {
        std::string values;
        for (const std::string& value : *contentType) values += (values.empty() ? "" : ", ") + value;
        KX_LOG_CRITICAL(nullptr) << "Wrong content-type in filer response for part " << fileName << " got ["
                                 << values << "]";
        return false;
    }
    // The length is the one that fits the buffer to be filled: decompressed bytes for a blob,
    // bytes as received for the other kinds.
    const std::string lengthHeader =
        name == "generationdata" ? "x-perlanth-uncompressed-data-length" : "x-perlanth-data-length";
    const std::vector<std::string>* lengthValues = getPartHeader(lengthHeader);
    uint64_t declared = 0;
    std::string sizeError;
    if (!ParseSize(lengthValues != nullptr ? *lengthValues : std::vector<std::string>(), declared,
                   sizeError)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve " << lengthHeader << " part header " << name << "->"
                                 << fileName << " " << sizeError;
        return false;
    }
    // A part refused above keeps the kind of the part before it, which is why onPartEnd tests
    // mPartFailed before it relies on mKind.
    mKind = name == "error"             ? Error
            : name == "info"            ? Info
            : name == "generationdata"  ? GenerationData
            : name == "sourcemodeldata" ? SourceModelData
                                        : Unknown;
    if (mKind == Unknown) {
        KX_LOG_CRITICAL(nullptr) << "Filer responsed with an unexpected part name " << name << " for "
                                 << fileName;
        return false;
    }
    // Calling an empty std::function throws and a null target would be dereferenced, so finishPart
    // relies on this check.
    if ((mKind == GenerationData && !mOnBlob) || (mKind == Info && !mOnInfo) ||
        (mKind == SourceModelData && mTarget == nullptr)) {
        KX_LOG_CRITICAL(nullptr) << "Filer responsed with an unexpected part name " << name << " for "
                                 << fileName;
        return false;
    }
    // A peer's length only reserves up to a bound; buffers grow with the bytes that arrive.
    const size_t reserve = kx::http::ReserveForDeclaredLength(declared);
    if (mKind == SourceModelData) {
        // The target's buffer gathers parts, so the reservation comes on top of what it holds:
        // 1000 bytes plus a reserve of 500 asks for 1500. The device is kept in the target so that
        // later parts append after earlier ones.
        mTarget->buffer.reserve(mTarget->buffer.size() + reserve);
        if (!mTarget->deviceConstructed) {
            mTarget->device =
                std::make_unique<kx::kxIoDeviceByteContainer<std::vector<char>>>(mTarget->buffer, true);
            mTarget->deviceConstructed = true;
        }
        mCurrentDevice = mTarget->device.get();
    } else {
        mPartBuffer.clear();
        mPartBuffer.reserve(reserve);
        mPartDevice = std::make_unique<kx::kxIoDeviceByteContainer<std::vector<char>>>(mPartBuffer);
        mCurrentDevice = mPartDevice.get();
        if (mKind == GenerationData) {
            if (!mDecompressor) {
                mDecompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
                    kx::kxIoDeviceDelegable::Brotli, kDecompressorBufferSize, kMaxBlobBytes);
            }
            // A declared 1000 caps the output at 1000 bytes, a declared 5000000000 at 4294967295.
            if (mDecompressor) mDecompressor->setMaxUncompressedBytes(std::min(declared, kMaxBlobBytes));
            if (!mDecompressor || !mDecompressor->beginDelegation(mPartDevice.get(), kx::kxIoDevice::Write)) {
                KX_LOG_CRITICAL(nullptr) << "Failed to initialize brotli decompressor " << fileName;
                mCurrentDevice = nullptr;
                mFatal = true;
                return false;
            }
            mCurrentDevice = mDecompressor.get();
        }
    }
    // The cache file comes last because openCacheFile wraps whatever mCurrentDevice is by then.
    // For a blob the sniffer thus sits in front of the decompressor, and the file gets the bytes
    // still compressed.
    if ((mKind == GenerationData || mKind == SourceModelData) && !mCacheFolder.empty()) {
        return openCacheFile(mKind == GenerationData ? ".zorvoblob" : ".brreb");
    }
    return true;
}

bool GenerationDataMultipartParser::openCacheFile(const char* extension) {
    const std::string& fileName = getPartFileName();
    mFinalPath = server::generatorCachePath(mCacheFolder, fileName, extension);
    // The unique part of the name keeps two writers of the same id out of each other's file, and
    // staying beside the final path lets publishing be a plain rename.
    mTempPath = mFinalPath + "." + kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>() + ".tmp";
    auto file = std::make_unique<kx::kxIoDeviceFileStream>(mTempPath, kx::kxIoDevice::Write, true);
    if (!file->isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to open " << mTempPath << " to write sourcemodel generation data "
                                 << fileName;
        return false;
    }
    // Taken over only once open, so a null mCacheFile tells closeCacheFile that there is nothing
    // to settle.
    mCacheFile = std::move(file);
    mSniffer = std::make_unique<kx::kxIoDeviceByteSniffer>(*mCurrentDevice, mCacheFile.get());
    mCurrentDevice = mSniffer.get();
    return true;
}

void GenerationDataMultipartParser::closeCacheFile(bool publish) {
    if (!mCacheFile) return;
    // Closed before the rename: buffered bytes are written out by then, and Windows can refuse to
    // rename a file that is open.
    const bool closed = mCacheFile->close() && mCacheFile->good();
    mCacheFile.reset();
    if (!closed) {
        return;  // what was written stays as it is, under its temporary name
    }
    std::string error;
    if (publish && kx::kxDirUtils::RenameFileUtf8(mTempPath, mFinalPath, error)) {
        return;
    }
    // A failed rename gets no warning when the final file exists, as the id then has its cache
    // file already; the temporary one is just removed.
    if (publish && !kx::kxDirUtils::FileExistsUtf8(mFinalPath)) {
        KX_LOG_WARNING(nullptr) << "Fail to rename file in generator cache " << mTempPath << " " << mFinalPath
                                << " " << error;
    }
    kx::kxDirUtils::RemoveFileUtf8(mTempPath);
}

bool GenerationDataMultipartParser::onPartData(const char* data, size_t size) {
    if (mPartFailed) return true;
    mPartStatistics.downloadCompressedSize.add(static_cast<int64_t>(size));
    if (mCurrentDevice == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Filer responsed with an unexpected part name " << getPartName();
        refuse();
        return true;
    }
    mCurrentDevice->writeBytes(data, size);
    return true;
}

// Refused and "error" parts count as failed and their statistics are dropped; the other kinds are
// timed and merged, even when finishPart returns false.
bool GenerationDataMultipartParser::onPartEnd() {
    if (mKind == Error && !mPartFailed) {
        if (mStatistics != nullptr) ++mStatistics->failedCount;
        const bool verdict = finishPart();
        mPartStatistics.reset();
        return verdict;
    }
    if (mPartFailed) {
        if (mStatistics != nullptr) ++mStatistics->failedCount;
        mPartStatistics.reset();
        return true;
    }
    mPartStatistics.downloadTime.add(elapsedSince(mPartStartMs));
    if (mKind == GenerationData) {
        mPartStatistics.downloadDecompressedSize.add(static_cast<int64_t>(mPartBuffer.size()));
        // Counted before the blob is read, so one that turns out unreadable is included.
        if (mStatistics != nullptr) ++mStatistics->downloadedCount;
    } else if (mKind == Info) {
        mPartStatistics.downloadDecompressedSize.add(static_cast<int64_t>(mPartBuffer.size()));
    } else if (mKind == SourceModelData) {
        if (mStatistics != nullptr) ++mStatistics->downloadedCount;
        // Source-model data is kept as received, so its uncompressed size has to come from this
        // header. A missing or malformed value costs the statistic, not the part.
        const std::vector<std::string>* raw = getPartHeader("x-perlanth-uncompressed-data-length");
        uint64_t rawSize = 0;
        if (raw != nullptr && raw->size() == 1 && readAutoBaseInteger(raw->front(), rawSize)) {
            mPartStatistics.downloadDecompressedSize.add(static_cast<int64_t>(rawSize));
        } else {
            KX_LOG_DEBUG(nullptr) << "Failed to retrieve uncompressed data length of source model";
        }
    }
    const int64_t finishStart = kx::kxSystemUtils::GetTimeBaseMs();
    const bool verdict = finishPart();
    // Replaces the entries of the single chunks by one total: chunks of 100, 200 and 50 bytes
    // become one entry of 350.
    const int64_t compressed = static_cast<int64_t>(mPartStatistics.downloadCompressedSize.getSum());
    mPartStatistics.downloadCompressedSize.reset();
    mPartStatistics.downloadCompressedSize.add(compressed);
    mPartStatistics.loadAndProcessingTime.add(elapsedSince(finishStart));
    if (mStatistics != nullptr) mStatistics->merge(mPartStatistics);
    mPartStatistics.reset();
    return verdict;
}

bool GenerationDataMultipartParser::finishPart() {
    const std::string& fileName = getPartFileName();
    mCurrentDevice = nullptr;
    mSniffer.reset();
    switch (mKind) {
        case Error:
            finishError();
            return true;
        case GenerationData:
            return finishGenerationData();
        case SourceModelData:
            // ids and endOffsets grow together. Parts of 100 and 50 bytes in an empty target give
            // end offsets 100 and 150, so the second part starts where the first ends.
            closeCacheFile(true);
            mTarget->ids.push_back(fileName);
            mTarget->endOffsets.push_back(static_cast<uint64_t>(mTarget->device->getCurrentPos()));
            return true;
        case Info: {
            kx::kxVariant::kxVariantMapImpl info;
            if (!parseJsonMap(mPartBuffer, info)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to parse 'info' part " << fileName;
                return false;
            }
            mPartBuffer.clear();
            mPartDevice.reset();
            return mOnInfo(fileName, info);
        }
        default:
            KX_LOG_CRITICAL(nullptr) << "Filer responsed with an unexpected part name " << getPartName();
            return false;
    }
}

void GenerationDataMultipartParser::finishError() {
    kx::kxVariant::kxVariantMapImpl answer;
    if (!parseJsonMap(mPartBuffer, answer)) {
        // The peer's text, cut to a readable length.
        const size_t shown = std::min(mPartBuffer.size(), kMaxLoggedErrorText);
        KX_LOG_CRITICAL(nullptr) << "Filer responsed with an invalid json : "
                                 << std::string(mPartBuffer.data(), shown)
                                 << (shown < mPartBuffer.size() ? "..." : "");
    } else {
        kx::kxLogObject line(kx::kxLogWarning, "", kx::kxLog::msInstance, nullptr, true);
        line << "Error retrieving " << getPartFileName() << " got error";
        auto uuid = answer.find("uuid");
        if (uuid != answer.end()) line << ", uuid " << uuid->second.toString();
        auto error = answer.find("error");
        line << " : " << (error != answer.end() ? error->second.toString() : std::string());
    }
    mPartBuffer.clear();
    mPartDevice.reset();
}

bool GenerationDataMultipartParser::finishGenerationData() {
    const std::string& fileName = getPartFileName();
    // The decompressed stream must be complete before the blob is read.
    const bool streamComplete = mDecompressor->endDelegation();
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    zq::PsConverterBlob blob;
    kx::kxVariant::kxVariantMapImpl statistics;
    std::string error;
    bool readOk = false;
    if (streamComplete) {
        kx::kxIoDeviceByteContainerReadOnly in(mPartBuffer);
        readOk = blob.read(in, &statistics, &error);
        // A blob with another id is kept out of the cache but still goes to the callback.
        if (readOk && blob.sourceModelId != fileName) {
            KX_LOG_WARNING(nullptr) << "Blob of source model \"" << blob.sourceModelId
                                    << "\" received as part " << fileName
                                    << ", not stored in generator cache";
        }
    }
    // Only a complete blob carrying the part's own id enters the cache.
    closeCacheFile(readOk && blob.sourceModelId == fileName);
    // Tested after closeCacheFile so that the temporary file is dealt with before the fatal
    // return.
    if (!streamComplete) {
        KX_LOG_CRITICAL(nullptr) << "Error finalizing decompressor " << fileName << " : "
                                 << mDecompressor->getDeviceErrorMsg();
        return false;
    }
    // Stays 0 for an unreadable blob, which is logged and lets the answer go on.
    int32_t verdict = 0;
    if (!readOk) {
        KX_LOG_CRITICAL(nullptr) << "Failed to load generation data blob " << fileName << ", " << error;
    } else {
        statistics["blob size raw (B)"] = kx::kxVariant(static_cast<int64_t>(mPartBuffer.size()));
        statistics["blob size file (B)"] =
            kx::kxVariant(static_cast<int64_t>(mPartStatistics.downloadCompressedSize.getSum()));
        // The time covers reading the blob and settling the cache file, but not the end of
        // decompression, which came before start was taken.
        verdict = mOnBlob(blob, statistics, elapsedSince(start));
        if (verdict == 1) {
            KX_LOG_WARNING(nullptr) << "Fail to parse blob retrieved from Directory " << fileName;
        }
    }
    mPartBuffer.clear();
    mPartDevice.reset();
    return verdict == 0 || verdict == 1 || verdict == 3;
}

}  // namespace tq
