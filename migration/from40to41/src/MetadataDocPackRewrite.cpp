#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "from40to41/MetadataDocPack.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"

namespace tq::migration::ferrygate {
namespace {

// First step of a field buffer's growth: a declared size is only believed as its bytes arrive.
constexpr size_t kFirstGrowth = 1 << 20;

uint32_t decodeU32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void encodeU32(uint32_t value, char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A header field; 0 when it cannot be read whole.
uint32_t readHeaderU32(kx::kxIoDevice& device) {
    unsigned char bytes[4];
    if (device.readBytes(reinterpret_cast<char*>(bytes), 4) != 4) return 0;
    return decodeU32(bytes);
}

// Reads size bytes into buffer, which ends up holding exactly them. The buffer grows by doubling
// behind the bytes read, so a size field larger than the stream allocates no more than about
// twice what the stream really holds. False on a short read.
bool readField(kx::kxIoDevice& device, std::vector<char>& buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const size_t step = std::max(kFirstGrowth, filled);
        const size_t target = size - filled > step ? filled + step : size;
        if (buffer.size() < target) buffer.resize(target);
        const size_t asked = target - filled;
        const size_t got = device.readBytes(buffer.data() + filled, asked);
        filled += std::min(got, asked);
        if (got < asked) return false;
    }
    buffer.resize(size);
    return true;
}

std::string idList(const std::vector<char>& id) {
    std::string text = "[";
    for (size_t i = 0; i < id.size(); ++i) {
        if (i > 0) text += ", ";
        text += id[i];
    }
    return text + "]";
}

bool copyRecords(kx::kxIoDeviceDelegable& in, kx::kxIoDeviceDelegable& out) {
    std::vector<char> id;
    std::vector<char> data;
    for (;;) {
        if (in.atEnd()) return true;
        unsigned char sizeBytes[4];
        const size_t got = in.readBytes(reinterpret_cast<char*>(sizeBytes), 4);
        if (got == 0 && in.good() && in.atEnd()) return true;  // the stream ends where a record would begin
        if (got != 4) {
            KX_LOG_CRITICAL(nullptr) << "Failed to read document id size in input stream";
            return false;
        }
        const uint32_t idSize = decodeU32(sizeBytes);
        if (idSize == 0) return true;
        if (!readField(in, id, idSize)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to read document id in input stream";
            return false;
        }
        char type = 0;
        if (in.readBytes(&type, 1) != 1) {
            KX_LOG_CRITICAL(nullptr) << "Failed to read document type in input stream";
            return false;
        }
        char timeStamp[8];
        if (in.readBytes(timeStamp, 8) != 8) {
            KX_LOG_CRITICAL(nullptr) << "Failed to read document timestamp in input stream";
            return false;
        }
        char dataSizeBytes[4];
        if (in.readBytes(dataSizeBytes, 4) != 4) {
            KX_LOG_CRITICAL(nullptr) << "Failed to read document size in input stream";
            return false;
        }
        const uint32_t dataSize = decodeU32(reinterpret_cast<unsigned char*>(dataSizeBytes));
        if (!readField(in, data, dataSize)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to read document data in input stream";
            return false;
        }
        data.resize(FilterControlCharacters(data.data(), data.size()));
        char filteredSize[4];
        encodeU32(static_cast<uint32_t>(data.size()), filteredSize);
        out.writeBytes(reinterpret_cast<char*>(sizeBytes), 4);
        out.writeBytes(id.data(), id.size());
        out.writeBytes(&type, 1);
        out.writeBytes(timeStamp, 8);
        out.writeBytes(filteredSize, 4);
        out.writeBytes(data.data(), data.size());
        if (out.hasDeviceError()) {
            KX_LOG_CRITICAL(nullptr) << "Failed to write document in output stream at id " << idList(id)
                                     << " " << out.getDeviceErrorMsg();
            return false;
        }
    }
}

}  // namespace

bool MigrateMetadataDocPack(const std::string& inputPath, const std::string& outputPath) {
    KX_LOG_DEBUG("migration") << "started migration metadata.docs";
    kx::kxIoDeviceFileStream input(inputPath, kx::kxIoDevice::Read, false);
    if (!input.isOpen()) return false;
    kx::kxIoDeviceFileStream output(outputPath, kx::kxIoDevice::Write, true);
    if (!output.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open output file " << outputPath;
        return false;
    }
    if (readHeaderU32(input) != kMetadataDocPackFormatVersion) {
        KX_LOG_CRITICAL(nullptr) << "Invalid metadata dump version";
        return false;
    }
    const uint32_t major = readHeaderU32(input);
    const uint32_t minor = readHeaderU32(input);
    if (major != 10 || minor != 0) return false;
    char header[kMetadataDocPackHeaderSize];
    encodeU32(kMetadataDocPackFormatVersion, header);
    encodeU32(11, header + 4);
    encodeU32(0, header + 8);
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
    if (!decompressor->endDelegation()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to finalize decompressor " << decompressor->getDeviceErrorMsg();
        result = false;
    }
    const char endRecord[4] = {0, 0, 0, 0};
    compressor->writeBytes(endRecord, 4);
    if (!compressor->endDelegation()) {
        if (result) KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to finalize compressor device";
        result = false;
    }
    output.close();
    KX_LOG_DEBUG("migration") << "migration of metadata.docs done";
    return result;
}

}  // namespace tq::migration::ferrygate
