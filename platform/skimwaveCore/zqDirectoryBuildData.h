#pragma once
// "directorybuilddata.bin.br": a build's tag groups, the source models it uses and its documents, for
// the directory server.
//
// One brotli stream of a little-endian kx::kxDataStream record (a string is a 32-bit length and its
// UTF-8 bytes):
//   u32 version = 1
//   u32 G, then G tag groups: i16 id, u32 M, then M tag sets: u32 N, then N tag names
//   u32 S, u32 K (byte size of every source-model id), then S source models: K id bytes, i32 build id,
//       i16 tag group
//   u32 D, then D documents: string name, u8 kind, i64 time stamp, i16 tag group

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq {

struct DirectoryBuildData {
    struct TagGroup {
        int16_t id = 0;
        std::vector<std::vector<std::string>> tagSets;  // each set's names
    };
    struct SourceModel {
        std::string id;  // sourceModelIdSize bytes
        int32_t buildId = 0;
        int16_t tagGroup = 0;
    };
    struct Document {
        std::string name;
        uint8_t kind = 0;
        int64_t ts = 0;
        int16_t tagGroup = 0;
    };

    static constexpr uint32_t kVersion = 1;

    std::vector<TagGroup> tagGroups;
    uint32_t sourceModelIdSize = 0;
    std::vector<SourceModel> sourceModels;
    std::vector<Document> documents;
};

// The file written as its parts come: open, the tag groups, the source-model count and then each
// source model, the document count and then each document, finish, in this order. After a failure
// the writer stays failed: later writes do nothing and finish reports the first failure. A file that
// finish does not complete is left as it is. One thread.
class DirectoryBuildDataWriter {
public:
    DirectoryBuildDataWriter();
    ~DirectoryBuildDataWriter();
    DirectoryBuildDataWriter(const DirectoryBuildDataWriter&) = delete;
    DirectoryBuildDataWriter& operator=(const DirectoryBuildDataWriter&) = delete;

    // Opens path (replaced when it exists), starts its brotli stream at quality level (3 MiB buffer)
    // and writes the version. False with error set: "Fail to open directorybuilddata.bin.br " and
    // the device's message, or "Fail to initialize compressor".
    bool open(const std::string& path, int level, std::string& error);
    void writeTagGroups(const std::vector<DirectoryBuildData::TagGroup>& groups);
    // idSize: the byte size of every source-model id that follows.
    void writeSourceModelCount(uint32_t count, uint32_t idSize);
    void writeSourceModel(const DirectoryBuildData::SourceModel& model);
    void writeDocumentCount(uint32_t count);
    void writeDocument(const DirectoryBuildData::Document& document);
    // Ends the brotli stream and closes the file. False with error set to the first failure: a
    // source-model id of another size, "Fail to write directorybuilddata.bin.br : ..." or "Fail to
    // finalize compressor".
    bool finish(std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;  // null until open succeeds
};

// Writes data at path through brotli at quality level (3 MiB buffer). False with error set ("Fail to
// open directorybuilddata.bin.br " and the device's message, "Fail to initialize compressor", "Fail to
// finalize compressor", "Fail to write directorybuilddata.bin.br : ..." or a source-model id of
// another size than sourceModelIdSize); no file is left after a false.
bool saveDirectoryBuildData(const std::string& path, const DirectoryBuildData& data, int level,
                            std::string& error);

// Reads the file at path into data. False with error set when the file does not open, does not
// decompress, holds another version, ends early or has bytes after the last document.
bool loadDirectoryBuildData(const std::string& path, DirectoryBuildData& data, std::string& error);
// The same over the uncompressed bytes of the record.
bool parseDirectoryBuildData(const void* bytes, size_t size, DirectoryBuildData& data, std::string& error);

}  // namespace zq
