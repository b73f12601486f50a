#pragma once
// The metadata document pack ("metadata.docs") and its 4.0-to-4.1 rewrite.
//
// Layout, all integers little-endian and unsigned, nothing padded:
//   0   4  pack format version (4)
//   4   4  project database version, major (10 before the rewrite, 11 after)
//   8   4  project database version, minor (0)
//   12  .. one brotli stream to the end of the file, holding document records closed by the end
//          record. Record: id size (4; 0 is the end record, which has no further field), id,
//          type (1, a tq::DocType), time stamp (8), data size (4), data (UTF-8 JSON text).

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq::migration::ferrygate {

constexpr uint32_t kMetadataDocPackFormatVersion = 4;
constexpr size_t kMetadataDocPackHeaderSize = 12;
// Working buffer of each of the rewrite's two filter devices.
constexpr size_t kMetadataDocPackDeviceBuffer = 26214400;
constexpr int kMetadataDocPackCompressionLevel = 9;

// Removes control characters (0x00 to 0x1F but TAB, LF and CR) from data in place, raw and as
// JSON escapes "\u00XX" (kept as written when XX is not a control character's value; removed whole
// when XX is not two hexadecimal digits). A backslash that closes an escaped backslash pair starts
// no escape. Returns the kept length; data[0, kept) holds the kept bytes in their order.
size_t FilterControlCharacters(char* data, size_t size);

// Copies the pack at inputPath (header 4, 10, 0) record by record into outputPath (header 4, 11, 0,
// brotli level 9), filtering each document's data. True when every record was copied and both
// filter devices were finished; the input is only read. Failures are logged (CRITICAL). Record
// buffers grow with the bytes that arrive, never to a declared size ahead of them.
bool MigrateMetadataDocPack(const std::string& inputPath, const std::string& outputPath);

}  // namespace tq::migration::ferrygate
