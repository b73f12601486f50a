#include "migration/shared/MetadataDocRecords.h"

#include <algorithm>

namespace tq::migration::shared {
namespace {

// First step of a field buffer's growth: a declared size is only believed as its bytes arrive.
constexpr size_t kFirstGrowth = 64 << 10;

// Reads size bytes into buffer, which ends up holding exactly them. The buffer grows by doubling
// behind the bytes read, so a size field larger than the stream allocates no more than about twice
// what the stream really holds. False on a short read.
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

RecordRead cut(std::string& message, const char* field) {
    message = std::string("Failed to read document ") + field + " in input stream";
    return RecordRead::Failed;
}

}  // namespace

uint32_t DecodeU32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void EncodeU32(uint32_t value, char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

RecordRead ReadMetadataDocRecord(kx::kxIoDevice& in, MetadataDocRecord& record, std::string& message) {
    if (in.atEnd()) return RecordRead::End;
    unsigned char sizeBytes[4];
    const size_t got = in.readBytes(reinterpret_cast<char*>(sizeBytes), 4);
    if (got == 0 && in.good() && in.atEnd()) return RecordRead::End;
    if (got != 4) return cut(message, "id size");
    const uint32_t idSize = DecodeU32(sizeBytes);
    if (idSize == 0) return RecordRead::End;
    if (!readField(in, record.id, idSize)) return cut(message, "id");
    char type = 0;
    if (in.readBytes(&type, 1) != 1) return cut(message, "type");
    record.type = static_cast<uint8_t>(type);
    if (in.readBytes(record.timeStamp, 8) != 8) return cut(message, "timestamp");
    unsigned char dataSize[4];
    if (in.readBytes(reinterpret_cast<char*>(dataSize), 4) != 4) return cut(message, "size");
    if (!readField(in, record.data, DecodeU32(dataSize))) return cut(message, "data");
    return RecordRead::Record;
}

void WriteMetadataDocRecord(kx::kxIoDevice& out, const MetadataDocRecord& record) {
    char size[4];
    EncodeU32(static_cast<uint32_t>(record.id.size()), size);
    out.writeBytes(size, 4);
    out.writeBytes(record.id.data(), record.id.size());
    const char type = static_cast<char>(record.type);
    out.writeBytes(&type, 1);
    out.writeBytes(record.timeStamp, 8);
    EncodeU32(static_cast<uint32_t>(record.data.size()), size);
    out.writeBytes(size, 4);
    out.writeBytes(record.data.data(), record.data.size());
}

void WriteMetadataDocEndRecord(kx::kxIoDevice& out) {
    const char end[4] = {0, 0, 0, 0};
    out.writeBytes(end, 4);
}

}  // namespace tq::migration::shared
