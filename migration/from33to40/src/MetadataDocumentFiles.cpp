/*
 * Reads documents one at a time from a compressed dump and writes documents into a compressed
 * metadata pack. In both formats a few 32-bit numbers stand uncompressed at the start of the file,
 * and what follows passes through a compression device that delegates to the open file. A reader
 * is used as open, then next until it returns End or Failed, then close; a writer as open, then
 * add for each document, then finish. Failures are told by the result, with the reason in the
 * error text.
 */
#include "from33to40/MetadataDocumentFiles.h"

#include <algorithm>
#include <cstring>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "migrationShared/MetadataDocRecords.h"

namespace tq::migration::ferrylock {
namespace {

constexpr int kPackLevel = 9;
constexpr size_t kReadStep = 1048576;

// 4 when whole, else the bytes that arrived.
size_t readU32(kx::kxIoDevice& device, uint32_t& value) {
    // A short read leaves the remaining bytes zero, so value is defined even then, but callers
    // must compare the returned count with 4 before relying on it.
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t got = device.readBytes(reinterpret_cast<char*>(bytes), 4);
    value = shared::DecodeU32(bytes);
    return got;
}

std::string deviceText(const kx::kxIoDevice& device) {
    return device.good() ? std::string() : " : " + device.getDeviceErrorMsg();
}

}  // namespace

bool DocumentDumpReader::open(const std::string& path, std::string& error) {
    if (!mFile.open(path, kx::kxIoDevice::Read, false)) {
        error = "Fail to open " + path + deviceText(mFile);
        return false;
    }
    uint32_t version = 0;
    // The order of the operands is the order of the fields in the file, 16 bytes in all. They are
    // read from mFile itself because the compression type must be known before a decompressor can
    // be created.
    if (readU32(mFile, version) != 4 || readU32(mFile, mCompression) != 4 || readU32(mFile, mMajor) != 4 ||
        readU32(mFile, mMinor) != 4) {
        error = "Truncated document dump header in " + path;
        return false;
    }
    if (version != kDocumentDumpVersion) {
        error = "Unexpected document dump version " + std::to_string(version) + " in " + path;
        return false;
    }
    mDecompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(static_cast<int>(mCompression),
                                                                      kDocumentFileBuffer, UINT64_MAX);
    // The decompressor takes over mFile just behind the header, so nothing else may read from the
    // file between the header and this call.
    if (!mDecompressor || !mDecompressor->beginDelegation(&mFile, kx::kxIoDevice::Read)) {
        error = "Fail to initialize decompressor of type " + std::to_string(mCompression) +
                (mDecompressor ? deviceText(*mDecompressor) : std::string());
        return false;
    }
    return true;
}

DocumentDumpReader::Result DocumentDumpReader::next(std::string& text, std::string& error) {
    if (!mDecompressor) {
        error = "Document dump is not open";
        return Failed;
    }
    uint32_t size = 0;
    const size_t got = readU32(*mDecompressor, size);
    // No byte at all on a healthy device is the regular end of the dump. One to three bytes, or
    // none with a device error, is a failure.
    if (got == 0 && mDecompressor->good()) return End;
    if (got != 4) {
        error = "Truncated document size" + deviceText(*mDecompressor);
        return Failed;
    }
    // The size is checked before any memory is taken for it. Zero is refused as well, so a
    // returned Document never has an empty text.
    if (size == 0 || size > kMaxDumpDocumentSize) {
        error = "Invalid document size " + std::to_string(size);
        return Failed;
    }
    text.clear();
    while (text.size() < size) {
        // Growing by at most kReadStep ties the memory used to the bytes that really arrive: a
        // size of 1048586 takes one step of 1048576 and one of 10.
        const size_t step = std::min<size_t>(size - text.size(), kReadStep);
        const size_t at = text.size();
        text.resize(at + step);
        if (mDecompressor->readBytes(&text[at], step) != step) {
            error = "Truncated document of " + std::to_string(size) + " bytes" + deviceText(*mDecompressor);
            return Failed;
        }
    }
    return Document;
}

bool DocumentDumpReader::close(std::string& error) {
    bool ok = true;
    // The delegation ends before the file closes because the decompressor works on mFile. A
    // failure here still lets the file be closed.
    if (mDecompressor && mDecompressor->isDelegating() && !mDecompressor->endDelegation()) {
        error = "Fail to finalize decompressor" + deviceText(*mDecompressor);
        ok = false;
    }
    mFile.close();
    return ok;
}

bool MetadataPackWriter::open(const std::string& path, uint32_t projectDbMajor, uint32_t projectDbMinor,
                              std::string& error) {
    if (!mFile.open(path, kx::kxIoDevice::Write, true)) {
        error = "Fail to open file for write " + path + deviceText(mFile);
        return false;
    }
    char header[12];
    shared::EncodeU32(kDocumentPackVersion, header);
    shared::EncodeU32(projectDbMajor, header + 4);
    shared::EncodeU32(projectDbMinor, header + 8);
    if (mFile.writeBytes(header, sizeof(header)) != sizeof(header)) {
        error = "Fail to write " + path + deviceText(mFile);
        return false;
    }
    mCompressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, kPackLevel,
                                                                  kDocumentFileBuffer);
    if (!mCompressor || !mCompressor->beginDelegation(&mFile, kx::kxIoDevice::Write)) {
        error = "Fail to initialize compressor" + (mCompressor ? deviceText(*mCompressor) : std::string());
        return false;
    }
    return true;
}

bool MetadataPackWriter::add(const std::string& id, uint8_t kind, int64_t timeStamp, const std::string& text,
                             std::string& error) {
    if (!mCompressor || !mCompressor->isDelegating()) {
        error = "Metadata document pack is not open";
        return false;
    }
    // The refusals all come before the record is written, so a rejected document adds nothing to
    // the pack.
    if (id.empty()) {
        error = "Document with an empty id";
        return false;
    }
    if (kind == 5) {
        error = "Configuration document " + id + " in a metadata document pack";
        return false;
    }
    if (id.size() > UINT32_MAX || text.size() > UINT32_MAX) {
        error = "Document " + id + " too large";
        return false;
    }
    shared::MetadataDocRecord record;
    record.id.assign(id.begin(), id.end());
    record.type = kind;
    const uint64_t stamp = static_cast<uint64_t>(timeStamp);
    // Stored lowest byte first whatever the host order: 258 gives 2, 1 and six zeros, and -1 gives
    // eight bytes of 0xFF.
    for (int i = 0; i < 8; ++i) record.timeStamp[i] = static_cast<char>((stamp >> (8 * i)) & 0xFF);
    record.data.assign(text.begin(), text.end());
    shared::WriteMetadataDocRecord(*mCompressor, record);
    if (!mCompressor->good()) {
        error = "Fail to write document " + id + deviceText(*mCompressor);
        return false;
    }
    return true;
}

bool MetadataPackWriter::finish(std::string& error) {
    if (!mCompressor || !mCompressor->isDelegating()) {
        error = "Metadata document pack is not open";
        return false;
    }
    shared::WriteMetadataDocEndRecord(*mCompressor);
    // Kept in a variable because endDelegation has to run even when the end record could not be
    // written, which is also why it stands first in the condition.
    const bool written = mCompressor->good();
    if (!mCompressor->endDelegation() || !written) {
        error = "Fail to finalize compressor" + deviceText(*mCompressor);
        mFile.close();
        return false;
    }
    // The pack counts as complete only once the close has succeeded too.
    if (!mFile.close()) {
        error = "Fail to close " + mFile.getFilePath() + deviceText(mFile);
        return false;
    }
    return true;
}

}  // namespace tq::migration::ferrylock
