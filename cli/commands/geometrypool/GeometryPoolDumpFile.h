#pragma once
// The geometry-pool dump file: what the pool's dump stream held, in one binary file, and its reader.
//
// Layout (kx::kxDataStream, byte order 0: little-endian, a text is u32 length + UTF-8 bytes, a text
// list is u32 count + texts):
//   i32 version (1)
//   M x conversion result:  u64 size, size bytes (the JSON document as received)
//   N x source model:       text id, u64 data length, u64 uncompressed length, text list of the
//                           "Digest" values, data bytes; then the same four fields for the
//                           generation data (no id)
//   u64 M, u64 N
//   16 bytes: MD5 of every byte before them
// All conversion results come before the first source model. An empty pool gives 36 bytes.
//
// The writer is the dump stream parser (GeometryPoolDumpMultipartParser.h) behind the dump command;
// GeometryPoolDumpReader reads and checks a dump for the restore command. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ProcessReturnCodes.h"
#include "base/kxCancelInterface.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "skimwaveCore/zqSourceModelBlobInfo.h"

namespace tq {

constexpr int32_t kGeometryPoolDumpVersion = 1;
// The two counts and the digest at the end of the file.
constexpr uint64_t kGeometryPoolDumpTrailerBytes = 32;
// Version and trailer: the size of a dump without entries.
constexpr uint64_t kGeometryPoolDumpEmptyBytes = 4 + kGeometryPoolDumpTrailerBytes;
// Smallest records: a conversion result is its size; a source model its id length, four sizes and
// two list counts.
constexpr uint64_t kMinConvResultRecordBytes = 8;
constexpr uint64_t kMinSourceModelRecordBytes = 4 + 4 * 8 + 2 * 4;

// Index of one source model of a dump: where its two blocks lie in the file, and what the upload
// tells the directory of it (blobInfo: id, then the "hd" fields for the source-model data and the
// "blob" fields for the generation data).
struct SourceModelDumpEntry {
    uint64_t sourceModelDataOffset = 0;
    uint64_t sourceModelDataLength = 0;
    uint64_t generationDataOffset = 0;
    uint64_t generationDataLength = 0;
    zq::SourceModelBlobInfo blobInfo;
};

// Longest source-model id text: the Base64 text of 255 bytes.
constexpr size_t kMaxSourceModelIdLength = 340;
// A source-model id in its form, the unpadded URL-safe Base64 text (A-Z a-z 0-9 - _) of 1 to 255
// bytes: it becomes a part's file name and a folder name on the directory, so nothing else passes.
bool IsValidDumpSourceModelId(const std::string& id);
// A digest that may become a header value: non-empty standard Base64 with its padding.
bool IsValidDumpDigest(const std::string& base64);

// Reads a dump in the order the restore needs: open, readHead, checkIntegrity, readConvResults,
// readSourceModels. Each step logs its failure (CRITICAL) and returns its exit code: 236 for a file
// that cannot be opened, 250 when cancel asks to stop, 249 for everything else. Counts and lengths
// are checked against the bytes the file holds before anything is reserved or skipped.
class GeometryPoolDumpReader {
public:
    static constexpr size_t kWorkBufferBytes = 67108864;

    // cancel must outlive the reader.
    GeometryPoolDumpReader(const std::string& path, const kx::kxCancelInterfaceReadOnly& cancel);
    ~GeometryPoolDumpReader();

    ProcessReturnCodes open();
    // Version, trailer (counts and digest) and the counts' bounds; leaves the file at its start.
    ProcessReturnCodes readHead();
    // With check, compares the MD5 of everything before the digest with it; then moves after the
    // version.
    ProcessReturnCodes checkIntegrity(bool check);
    // Skips the conversion results, or copies them to "<index>.json" files of outputFolder when it is
    // not null.
    ProcessReturnCodes readConvResults(const std::string* outputFolder);
    // Appends one entry per source model, in file order.
    ProcessReturnCodes readSourceModels(std::vector<SourceModelDumpEntry>& entries);

    uint64_t getFileSize() const { return mFileSize; }
    uint64_t getConvResultCount() const { return mConvResultCount; }
    uint64_t getSourceModelCount() const { return mSourceModelCount; }

private:
    // Bytes between the current position and the trailer (0 past it).
    uint64_t bytesBeforeTrailer() const;
    bool skip(uint64_t size);
    bool readDigests(std::string& md5, std::string& sha256);
    ProcessReturnCodes copyConvResult(uint64_t index, uint64_t size, const std::string& outputFolder);

    std::string mPath;
    const kx::kxCancelInterfaceReadOnly& mCancel;
    kx::kxIoDeviceFileStream mFile;
    std::unique_ptr<kx::kxDataStream> mStream;  // over mFile, made by open
    std::vector<char> mBuffer;                  // work buffer of the integrity check and the copies
    uint64_t mFileSize = 0;
    uint64_t mConvResultCount = 0;
    uint64_t mSourceModelCount = 0;
    std::string mDigest;  // the 16 bytes of the trailer
};

}  // namespace tq
