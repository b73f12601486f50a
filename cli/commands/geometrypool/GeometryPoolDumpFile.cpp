/*
 * Reads a geometry-pool dump front to back without loading its payloads. readHead takes the
 * counts, the digest and the file size that the later steps rely on, checkIntegrity leaves the
 * position just after the version, and readConvResults and readSourceModels walk the records from
 * there, so the steps work only in that order. The data stream, the raw reads and the seeks all
 * move the position of one file. What remains in memory is an index of offsets, lengths, ids and
 * digests, and the texts in it are checked because an upload request is built from them.
 */
#include "cli/commands/geometrypool/GeometryPoolDumpFile.h"

#include <algorithm>
#include <iostream>

#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifierConsoleView.h"
#include "orvane/tqParseDigestHeader.h"

namespace tq {

namespace {

// The console views of the reading steps are not cancelled through the view: the steps ask the
// command's cancel interface themselves.
const kx::kxCancelInterfaceProxyReadOnly sNeverCancel;

// Called after the block that holds the progress view, so the line is ended only once the view is
// gone.
void endConsoleLine() { std::cout << std::endl; }

// The padding sign is left out: IsValidDumpDigest strips it before it asks here.
bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

// Tests length and alphabet, decodes nothing. Four characters carry three bytes, so a remainder of
// 2 or 3 is a valid end, while 5 characters (5 % 4 == 1) are refused. The upper limit fits the
// same rule: 255 bytes give 255 / 3 * 4 = 340 characters.
bool IsValidDumpSourceModelId(const std::string& id) {
    // A lone last character encodes no byte.
    if (id.empty() || id.size() > kMaxSourceModelIdLength || id.size() % 4 == 1) return false;
    // The ranges are spelled out, so the result does not depend on the locale as std::isalnum
    // would. A dot, a slash or a padding sign fails.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// "AAAA", "AAA=" and "AA==" pass. "A===" fails, because at most two signs are stripped and the
// third is then met as an ordinary character; so does "A=AA". The length is not compared with that
// of a particular hash. A digest that was absent from the dump arrives as an empty text and is
// refused.
bool IsValidDumpDigest(const std::string& base64) {
    if (base64.empty() || base64.size() % 4 != 0) return false;
    size_t end = base64.size();
    for (int pad = 0; pad < 2 && end > 0 && base64[end - 1] == '='; ++pad) --end;
    return std::all_of(base64.begin(), base64.begin() + static_cast<std::ptrdiff_t>(end), isBase64Character);
}

GeometryPoolDumpReader::GeometryPoolDumpReader(const std::string& path,
                                               const kx::kxCancelInterfaceReadOnly& cancel)
    : mPath(path), mCancel(cancel) {}

// Members are destroyed in reverse order of declaration, so mStream goes before the mFile it works
// on. Keep mFile declared first.
GeometryPoolDumpReader::~GeometryPoolDumpReader() = default;

// Success says only that the file could be opened; its version and size are judged in readHead.
// The stream is laid over mFile itself, which is why the other methods may mix stream reads with
// seeks and take offsets from mFile.getCurrentPos.
ProcessReturnCodes GeometryPoolDumpReader::open() {
    if (!mFile.open(mPath, kx::kxIoDevice::Read, false)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open dump file " << mPath << " : " << mFile.getDeviceErrorMsg();
        return PRC_CannotOpenFile;
    }
    mStream.reset(new kx::kxDataStream(mFile, kx::kxDataStream::LittleEndian));
    return PRC_Success;
}

// Needs the mFileSize set by readHead, which refuses files under 36 bytes, so the subtraction
// cannot wrap. In a file of 100 bytes the trailer starts at 68: position 40 gives 28, position 68
// or beyond gives 0. A negative position is taken as 0.
uint64_t GeometryPoolDumpReader::bytesBeforeTrailer() const {
    const uint64_t position = static_cast<uint64_t>(std::max<int64_t>(mFile.getCurrentPos(), 0));
    const uint64_t end = mFileSize - kGeometryPoolDumpTrailerBytes;
    return position < end ? end - position : 0;
}

// The bound comes before the cast: size is read from the file and may be any 64-bit value, and one
// beyond the int64_t range would become a backward seek. A size of 0 passes and stays in place.
bool GeometryPoolDumpReader::skip(uint64_t size) {
    if (size > bytesBeforeTrailer()) return false;
    return mFile.seek(static_cast<int64_t>(size), kx::kxIoDeviceRandomAccess::FromCurrent);
}

// Reads the version at the current position, so it has to follow open directly, then works from
// the end of the file. The size, counts and digest it stores are used by every later step.
ProcessReturnCodes GeometryPoolDumpReader::readHead() {
    uint32_t version = 0;
    *mStream >> version;
    if (!mStream->good() || version != static_cast<uint32_t>(kGeometryPoolDumpVersion)) {
        KX_LOG_CRITICAL(nullptr) << "Invalid dump version got " << version << " expected "
                                 << kGeometryPoolDumpVersion;
        return PRC_Failed;
    }
    if (!mFile.seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to move to end of file " << mPath;
        return PRC_Failed;
    }
    mFileSize = static_cast<uint64_t>(mFile.getCurrentPos());
    // Shorter than a version and a trailer: the trailer would overlap the version.
    if (mFileSize < kGeometryPoolDumpEmptyBytes ||
        !mFile.seek(-static_cast<int64_t>(kGeometryPoolDumpTrailerBytes),
                    kx::kxIoDeviceRandomAccess::FromEnd)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to move to sizes and hash" << mPath;
        return PRC_Failed;
    }
    *mStream >> mConvResultCount >> mSourceModelCount;
    // The digest is 16 raw bytes without a length before them, so it is read from the file
    // directly and not as a text through the stream.
    mDigest.assign(16, '\0');
    if (!mStream->good() || mFile.readBytes(&mDigest[0], 16) != 16) {
        KX_LOG_CRITICAL(nullptr) << "Fail to read hash" << mPath;
        return PRC_Failed;
    }
    // The trailer is the last thing in the file: after its 8 + 8 + 16 bytes the position has to
    // equal the size measured above.
    if (static_cast<uint64_t>(mFile.getCurrentPos()) != mFileSize) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected file position";
        return PRC_Failed;
    }
    // The counts size a reserve and the loops: each record takes at least its fixed fields.
    const uint64_t entryBytes = mFileSize - kGeometryPoolDumpEmptyBytes;
    // The two divisions come first so that the products after them cannot overflow: once they
    // hold, each product is at most entryBytes. With 100 entry bytes, 12 conversion results (96
    // bytes) and 2 source models (88 bytes) pass one by one, but together they need 184 and are
    // refused.
    if (mConvResultCount > entryBytes / kMinConvResultRecordBytes ||
        mSourceModelCount > entryBytes / kMinSourceModelRecordBytes ||
        mConvResultCount * kMinConvResultRecordBytes + mSourceModelCount * kMinSourceModelRecordBytes >
            entryBytes) {
        KX_LOG_CRITICAL(nullptr) << "Invalid dump counts " << mConvResultCount << " convresults and "
                                 << mSourceModelCount << " sourcemodels for " << mFileSize << " bytes in "
                                 << mPath;
        return PRC_Failed;
    }
    // checkIntegrity hashes from the first byte, version included, so the file has to stand at 0
    // and not after the version.
    if (!mFile.seek(0, kx::kxIoDeviceRandomAccess::FromBegin)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to rewind file " << mPath;
        return PRC_Failed;
    }
    return PRC_Success;
}

// Reads the file through a hash device laid over mFile, so hashing moves the same position as any
// other read. With or without the check, success ends at the same place, and readConvResults need
// not know which way was taken.
ProcessReturnCodes GeometryPoolDumpReader::checkIntegrity(bool check) {
    if (!check) {
        KX_LOG_INFO(nullptr) << "Skip integrity check";
    } else {
        KX_LOG_INFO(nullptr) << "Check dump integrity ...";
        kx::kxIoDeviceHash hash(kx::kxIoDeviceHash::Md5);
        if (!hash.beginDelegation(&mFile, kx::kxIoDevice::Read)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to init hash device" << hash.getDeviceErrorMsg();
            return PRC_Failed;
        }
        // Only the digest itself is left out; the two counts of the trailer are covered. An empty
        // dump of 36 bytes hashes 20.
        const uint64_t total = mFileSize - 16;
        // total is at least 20 after readHead, so the buffer is not empty and each pass of the
        // loop advances. A small dump leaves a small buffer, which copyConvResult then reuses.
        mBuffer.resize(static_cast<size_t>(std::min<uint64_t>(total, kWorkBufferBytes)));
        {
            kx::kxProgressNotifierConsoleView progress(nullptr, 50, sNeverCancel);
            kx::kxProgressNotifierInterface::beginStepGroup(progress, static_cast<double>(total));
            uint64_t left = total;
            while (left > 0) {
                // Asked once per chunk: after a request to stop, at most the chunk in progress, up
                // to 64 MiB, is still read.
                if (mCancel.shouldCancel()) return PRC_Cancelled;
                const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, mBuffer.size()));
                // A short read is a failure, not an end of file, because left was derived from the
                // measured size.
                if (hash.readBytes(mBuffer.data(), chunk) != chunk) {
                    KX_LOG_CRITICAL(nullptr)
                        << "Read error during integrity check " << hash.getDeviceErrorMsg();
                    return PRC_Failed;
                }
                left -= chunk;
                progress.incrementCurrentStepProgress(static_cast<double>(chunk));
            }
        }
        endConsoleLine();
        if (!hash.endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to retrieve hash " << hash.getDeviceErrorMsg();
            return PRC_Failed;
        }
        const std::vector<unsigned char>& digest = hash.getDigest();
        // The size test must come first: std::equal reads as many characters of mDigest as digest
        // has bytes. The cast is needed because char may be signed, and the byte 0xF0 would then
        // compare as -16 with 240.
        if (digest.size() != 16 ||
            !std::equal(digest.begin(), digest.end(), mDigest.begin(),
                        [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
            KX_LOG_CRITICAL(nullptr) << "Hash mismatch, dump is corrupted";
            return PRC_Failed;
        }
        KX_LOG_INFO(nullptr) << "Dump integrity checked";
    }
    // Four bytes are the version. The position is now at the size of the first conversion result
    // or, without any, at the first source model or the trailer.
    if (!mFile.seek(4, kx::kxIoDeviceRandomAccess::FromBegin)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to rewind file " << mPath;
        return PRC_Failed;
    }
    return PRC_Success;
}

// Leaves the position behind the document, just as skip does, so readConvResults can go on either
// way. It does not bound size itself; the caller has done so. A size of 0 creates an empty file,
// and a file left half written by a failure is not removed here.
ProcessReturnCodes GeometryPoolDumpReader::copyConvResult(uint64_t index, uint64_t size,
                                                          const std::string& outputFolder) {
    const std::string outputPath = kx::kxDirUtils::JoinPath(outputFolder, std::to_string(index) + ".json");
    kx::kxIoDeviceFileStream output(outputPath, kx::kxIoDevice::Write, true);
    if (!output.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open output file " << outputPath;
        return PRC_Failed;
    }
    // Empty only for the first copy after a skipped integrity check. Otherwise the buffer keeps
    // the size it has and the chunks follow that size.
    if (mBuffer.empty()) mBuffer.resize(kWorkBufferBytes);
    uint64_t left = size;
    while (left > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, mBuffer.size()));
        if (mStream->readRawData(mBuffer.data(), chunk) != chunk) {
            KX_LOG_CRITICAL(nullptr) << "Read error " << mStream->getErrorMsg();
            return PRC_Failed;
        }
        if (output.writeBytes(mBuffer.data(), chunk) != chunk) {
            KX_LOG_CRITICAL(nullptr) << "Write error " << outputPath;
            return PRC_Failed;
        }
        left -= chunk;
    }
    // Closed by hand because an error in the final write can still be reported here, which a
    // destructor could not do.
    if (!output.close()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to close file " << outputPath;
        return PRC_Failed;
    }
    return PRC_Success;
}

// Files are named by position from 0, so the third result becomes "2.json".
ProcessReturnCodes GeometryPoolDumpReader::readConvResults(const std::string* outputFolder) {
    KX_LOG_INFO(nullptr) << "Read " << mConvResultCount << " convresults ...";
    {
        kx::kxProgressNotifierConsoleView progress(nullptr, 50, sNeverCancel);
        kx::kxProgressNotifierInterface::beginStepGroup(progress, static_cast<double>(mConvResultCount));
        for (uint64_t i = 0; i < mConvResultCount; ++i) {
            if (mCancel.shouldCancel()) return PRC_Cancelled;
            progress.incrementCurrentStepProgress(1.0);
            uint64_t size = 0;
            *mStream >> size;
            // bytesBeforeTrailer is asked after the eight size bytes are consumed, so size is
            // compared with what really follows. This is the only bound copyConvResult has.
            if (!mStream->good() || size > bytesBeforeTrailer()) {
                KX_LOG_CRITICAL(nullptr) << "Unexpected convresult file size";
                return PRC_Failed;
            }
            if (outputFolder != nullptr) {
                const ProcessReturnCodes copied = copyConvResult(i, size, *outputFolder);
                if (copied != PRC_Success) return copied;
            } else if (!skip(size)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to skip convresult " << mPath;
                return PRC_Failed;
            }
        }
    }
    endConsoleLine();
    return PRC_Success;
}

// False means that the list could not be read. A list without one of the two algorithms gives an
// empty text for it, which readSourceModels refuses through IsValidDumpDigest with a message that
// names the model.
bool GeometryPoolDumpReader::readDigests(std::string& md5, std::string& sha256) {
    std::vector<std::string> values;
    if (!mStream->readContainer(values)) return false;
    const std::map<std::string, std::string> digests = ParseDigestHeader(values);
    const auto md5Entry = digests.find("md5");
    const auto shaEntry = digests.find("sha256");
    md5 = md5Entry != digests.end() ? md5Entry->second : std::string();
    sha256 = shaEntry != digests.end() ? shaEntry->second : std::string();
    return true;
}

// After a failure or a cancel, entries still holds the models read so far, the last one perhaps
// half filled. The vector is meant for use only after success.
ProcessReturnCodes GeometryPoolDumpReader::readSourceModels(std::vector<SourceModelDumpEntry>& entries) {
    KX_LOG_INFO(nullptr) << "Read " << mSourceModelCount << " sourcemodel info ...";
    entries.reserve(entries.size() + static_cast<size_t>(mSourceModelCount));
    {
        kx::kxProgressNotifierConsoleView progress(nullptr, 50, sNeverCancel);
        kx::kxProgressNotifierInterface::beginStepGroup(progress, static_cast<double>(mSourceModelCount));
        for (uint64_t i = 0; i < mSourceModelCount; ++i) {
            if (mCancel.shouldCancel()) return PRC_Cancelled;
            progress.incrementCurrentStepProgress(1.0);
            entries.emplace_back();
            SourceModelDumpEntry& entry = entries.back();
            zq::SourceModelBlobInfo& info = entry.blobInfo;
            bool ok = true;
            *mStream >> info.id >> info.hdWrittenBytes >> info.hdRawBytes;
            ok = mStream->good() && readDigests(info.hdMd5, info.hdSha256);
            // The data begins right after the digest list, so its offset has to be taken before
            // skip moves on. Offsets count from the start of the file, since the upload opens the
            // dump again and seeks by them.
            if (ok) {
                entry.sourceModelDataLength = info.hdWrittenBytes;
                entry.sourceModelDataOffset = static_cast<uint64_t>(mFile.getCurrentPos());
                ok = skip(entry.sourceModelDataLength);
            }
            if (ok) {
                *mStream >> info.blobWrittenBytes >> info.blobRawBytes;
                ok = mStream->good() && readDigests(info.blobMd5, info.blobSha256);
            }
            if (ok) {
                entry.generationDataLength = info.blobWrittenBytes;
                entry.generationDataOffset = static_cast<uint64_t>(mFile.getCurrentPos());
                ok = skip(entry.generationDataLength);
            }
            // Each stage above runs only if the one before it succeeded, so a length that was not
            // read is never used for a skip. One message covers them all.
            if (!ok || !mStream->good() || !mFile.good()) {
                KX_LOG_CRITICAL(nullptr) << "Error while reading " << i << "th source model";
                return PRC_Failed;
            }
            // The id and digests become part headers of the upload.
            if (!IsValidDumpSourceModelId(info.id)) {
                KX_LOG_CRITICAL(nullptr)
                    << "Invalid name of the " << i << "th source model: not a source-model id";
                return PRC_Failed;
            }
            if (!IsValidDumpDigest(info.hdMd5) || !IsValidDumpDigest(info.hdSha256) ||
                !IsValidDumpDigest(info.blobMd5) || !IsValidDumpDigest(info.blobSha256)) {
                KX_LOG_CRITICAL(nullptr) << "Invalid digests of the source model " << info.id;
                return PRC_Failed;
            }
        }
    }
    // The walk has to end at the trailer. Bytes left over mean that the file holds more than its
    // counts announce.
    if (bytesBeforeTrailer() != 0) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected data after the last source model in " << mPath;
        return PRC_Failed;
    }
    endConsoleLine();
    return PRC_Success;
}

}  // namespace tq
