#pragma once
// Records of the metadata document pack's decompressed stream (layout in
// from40to41/MetadataDocPack.h): id size (4, little-endian; 0 is the end record), id, type (1), time
// stamp (8), data size (4), data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"

namespace tq::migration::shared {

struct MetadataDocRecord {
    std::vector<char> id;    // not terminated
    uint8_t type = 0;        // a tq::DocType
    char timeStamp[8] = {};  // as stored, never interpreted
    std::vector<char> data;  // UTF-8 JSON text
};

enum class RecordRead { Record, End, Failed };

// Reads the next record into `record`, whose buffers are reused (they grow with the bytes that
// arrive, never to a declared size ahead of them). End for the end record, or when the stream ends
// where an id size would begin. Failed with `message` "Failed to read document <field> in input
// stream" for a record cut short.
RecordRead ReadMetadataDocRecord(kx::kxIoDevice& in, MetadataDocRecord& record, std::string& message);

// Writes one record (data size from record.data); the device's error state tells the outcome.
void WriteMetadataDocRecord(kx::kxIoDevice& out, const MetadataDocRecord& record);
// The end record.
void WriteMetadataDocEndRecord(kx::kxIoDevice& out);

uint32_t DecodeU32(const unsigned char* bytes);
void EncodeU32(uint32_t value, char* bytes);

}  // namespace tq::migration::shared
