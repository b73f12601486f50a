/*
 * Rewrites the metadata document pack from content version 10.0 to 11.0 into a second file. The
 * plain header is checked and written first; then records stream one by one from a Brotli
 * decompressor to a Brotli compressor, with control characters filtered out of their data. The
 * input file is only read, so a failed run leaves it as it was, while the output may be incomplete
 * and is the caller's to delete.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "migration/from40to41/MetadataDocPack.h"
#include "migration/shared/MetadataDocRecords.h"

namespace tq::migration::ferrygate {
namespace {

using shared::DecodeU32;
using shared::EncodeU32;

// A header field; 0 when it cannot be read whole.
uint32_t readHeaderU32(kx::kxIoDevice& device) {
    unsigned char bytes[4];
    if (device.readBytes(reinterpret_cast<char*>(bytes), 4) != 4) return 0;
    return DecodeU32(bytes);
}

// Formats an id for the log, one character per item: the id abc becomes [a, b, c].
std::string idList(const std::vector<char>& id) {
    std::string text = "[";
    for (size_t i = 0; i < id.size(); ++i) {
        if (i > 0) text += ", ";
        text += id[i];
    }
    return text + "]";
}

// Returns true at the end record without writing one; the caller adds it. The one record object is
// reused, so memory follows the largest record and not the whole pack.
bool copyRecords(kx::kxIoDeviceDelegable& in, kx::kxIoDeviceDelegable& out) {
    shared::MetadataDocRecord record;
    std::string message;
    for (;;) {
        switch (shared::ReadMetadataDocRecord(in, record, message)) {
            case shared::RecordRead::End:
                return true;
            case shared::RecordRead::Failed:
                KX_LOG_CRITICAL(nullptr) << message;
                return false;
            case shared::RecordRead::Record:
                // Leaves the switch only; the record is then filtered and written below.
                break;
        }
        // The filter works in place and returns the length to keep, so the resize cuts off the
        // tail that is no longer needed.
        record.data.resize(FilterControlCharacters(record.data.data(), record.data.size()));
        shared::WriteMetadataDocRecord(out, record);
        // The write gives no result that is used here, so failure is read from the device itself.
        if (out.hasDeviceError()) {
            KX_LOG_CRITICAL(nullptr) << "Failed to write document in output stream at id "
                                     << idList(record.id) << " " << out.getDeviceErrorMsg();
            return false;
        }
    }
}

}  // namespace

// Returns true only if every record was copied and both streams closed properly. An input that
// cannot be opened, or a content version other than 10.0, returns false without a log line.
bool MigrateMetadataDocPack(const std::string& inputPath, const std::string& outputPath) {
    KX_LOG_DEBUG("migration") << "started migration metadata.docs";
    kx::kxIoDeviceFileStream input(inputPath, kx::kxIoDevice::Read, false);
    if (!input.isOpen()) return false;
    kx::kxIoDeviceFileStream output(outputPath, kx::kxIoDevice::Write, true);
    if (!output.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open output file " << outputPath;
        return false;
    }
    // The header is three 32-bit fields read in order: format version, content major, content
    // minor. They must be consumed before the decompressor takes over the input at the compressed
    // part.
    if (readHeaderU32(input) != kMetadataDocPackFormatVersion) {
        KX_LOG_CRITICAL(nullptr) << "Invalid metadata dump version";
        return false;
    }
    const uint32_t major = readHeaderU32(input);
    const uint32_t minor = readHeaderU32(input);
    if (major != 10 || minor != 0) return false;
    char header[kMetadataDocPackHeaderSize];
    EncodeU32(kMetadataDocPackFormatVersion, header);
    // The format version is kept; only the content version moves on, from 10.0 to 11.0.
    EncodeU32(11, header + 4);
    EncodeU32(0, header + 8);
    // Written straight to the file before the compressor starts on it, so the header stays
    // uncompressed and comes first.
    output.writeBytes(header, sizeof(header));

    // The stream is read one record at a time: no bound beyond the stream's own length is needed.
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
        kx::kxIoDeviceDelegable::Brotli, kMetadataDocPackDeviceBuffer, UINT64_MAX);
    if (!decompressor) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to create decompressor device";
        return false;
    }
    if (!decompressor->beginDelegation(&input, kx::kxIoDevice::Read)) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to initialize decompressor device";
        return false;
    }
    std::unique_ptr<kx::kxIoDeviceDelegable> compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(
        kx::kxIoDeviceDelegable::Brotli, kMetadataDocPackCompressionLevel, kMetadataDocPackDeviceBuffer);
    if (!compressor) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to create compressor device";
        return false;
    }
    if (!compressor->beginDelegation(&output, kx::kxIoDevice::Write)) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to initialize compressor device";
        return false;
    }

    bool result = copyRecords(*decompressor, *compressor);
    // Ended even when the copy failed. An error here also fails the run, although all records may
    // already have been written.
    if (!decompressor->endDelegation()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to finalize decompressor " << decompressor->getDeviceErrorMsg();
        result = false;
    }
    // The end record must go in before the compressor is closed. It is written after a failed copy
    // as well, so its presence does not prove that the pack is complete; the return value does.
    shared::WriteMetadataDocEndRecord(*compressor);
    if (!compressor->endDelegation()) {
        // Logged only if nothing failed earlier, as an earlier failure has already given its
        // reason.
        if (result) KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to finalize compressor device";
        result = false;
    }
    output.close();
    KX_LOG_DEBUG("migration") << "migration of metadata.docs done";
    return result;
}

}  // namespace tq::migration::ferrygate
