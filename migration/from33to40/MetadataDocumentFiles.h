#pragma once
// The two document files of a build folder: the 3.3 document dump "data.cdb" (version 3), read
// document by document, and the 4.0 metadata document pack "metadata.docs" (version 4), written
// record by record.
//
// "data.cdb": u32 3, u32 compression type of the body, u32 project database major, u32 minor, then
// the body compressed with that type: documents as u32 size (never 0) and that many bytes of one
// JSON object, until the stream ends.
// "metadata.docs": u32 4, u32 major, u32 minor, then a brotli stream (level 9) of records
// (shared/MetadataDocRecords.h) closed by the end record (an id length of 0).
// All integers little-endian; buffers grow with the bytes that arrive, never ahead of them.

#include <cstdint>
#include <memory>
#include <string>

#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace tq::migration::ferrylock {

constexpr size_t kDocumentFileBuffer = 26214400;
constexpr uint32_t kDocumentDumpVersion = 3;
constexpr uint32_t kDocumentPackVersion = 4;
// Largest document text a dump may hold.
constexpr uint32_t kMaxDumpDocumentSize = 1u << 30;

class DocumentDumpReader {
public:
    // Reads the header and starts the body's decompressor. False with error for a file that cannot
    // be opened, a short header, a version other than 3 or a compression type the library lacks.
    bool open(const std::string& path, std::string& error);
    uint32_t getProjectDbMajor() const { return mMajor; }
    uint32_t getProjectDbMinor() const { return mMinor; }
    uint32_t getCompressionType() const { return mCompression; }

    enum Result { Document, End, Failed };
    // The next document's text; End where the stream ends before a size; Failed with error for a
    // size of 0, a cut size or text, or a failing decompressor.
    Result next(std::string& text, std::string& error);
    // Ends the decompression (the stream must be complete) and closes the file.
    bool close(std::string& error);

private:
    kx::kxIoDeviceFileStream mFile;
    std::unique_ptr<kx::kxIoDeviceDelegable> mDecompressor;
    uint32_t mCompression = 0, mMajor = 0, mMinor = 0;
};

class MetadataPackWriter {
public:
    // Creates (replaces) the file, writes the header and starts the brotli stream.
    bool open(const std::string& path, uint32_t projectDbMajor, uint32_t projectDbMinor, std::string& error);
    // One record. Refused: an empty id (its length would read as the end record), kind 5
    // (configurations stay in the database), a failing device.
    bool add(const std::string& id, uint8_t kind, int64_t timeStamp, const std::string& text,
             std::string& error);
    // End record, end of the stream, file closed; false when any of them fails.
    bool finish(std::string& error);

private:
    kx::kxIoDeviceFileStream mFile;
    std::unique_ptr<kx::kxIoDeviceDelegable> mCompressor;
};

}  // namespace tq::migration::ferrylock
