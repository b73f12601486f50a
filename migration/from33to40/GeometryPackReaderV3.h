#pragma once
// Reader of the old multi-file geometry pack: file 0 P_0.bin starts with the version (3), the entry
// count N and N index entries of (file index, offset, size), all u32 little-endian; entry k locates
// the record of key k in P_<file index>.bin (0 size: no record). Records are handed over as stored.
//
// The index is sized from file 0's length before it is read: a count that does not fit in file 0
// fails like a short read. Messages (logged by open): CRITICAL "Fail to open <path>"; WARNING
// "Invalid pack file version <path>", "Fail to read entry count <path>", "Fail to read header
// entries <path>", "Pack file is missing <path>".
//
// No lock: the reader is read-only once open; a streams object moves shared file positions, so its
// users hold one mutex around each readEntry.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tq::migration::ferrylock {

class GeometryPackReaderV3 {
public:
    struct Entry {
        uint32_t fileIndex = 0;
        uint32_t offset = 0;
        uint32_t size = 0;  // 0: no record for this key
    };

    GeometryPackReaderV3() = default;

    // Reads and checks header and index of folder/packName_0.bin and that every file up to the
    // highest index named exists. On failure (logged) the reader is left empty.
    bool open(const std::string& folder, const std::string& packName);
    void clear();

    // Base path, the index in decimal, ".bin".
    std::string getPackFilePath(uint32_t fileIndex) const;
    // Removes the files from the highest index down to 0, going on after a failure; true when every
    // removal succeeded. Logs nothing.
    bool removePackFiles() const;

    const std::vector<Entry>& getEntries() const { return mEntries; }
    uint32_t getHighestFileIndex() const { return mHighestFile; }

private:
    std::vector<Entry> mEntries;  // in file order; entry k is key k
    std::string mBasePath;        // folder/packName_
    uint32_t mHighestFile = 0;    // largest file index of the entries, 0 for an empty index
};

// One open input stream per pack file and the record lookup.
class GeometryPackStreamsV3 {
public:
    GeometryPackStreamsV3() = default;
    GeometryPackStreamsV3(const GeometryPackStreamsV3&) = delete;
    GeometryPackStreamsV3& operator=(const GeometryPackStreamsV3&) = delete;
    ~GeometryPackStreamsV3() { closeAll(); }

    // Opens files 0..M of the reader, which must outlive this object; a file that does not open
    // keeps a failed stream (silent: its reads fail).
    void openAll(const GeometryPackReaderV3& reader);
    // The record of key into out (resized, storage kept). False when no reader is set, the key is
    // not in the index, the entry is empty, or fewer than its size bytes arrive.
    bool readEntry(int32_t key, std::vector<char>& out);
    void closeAll();

private:
    const GeometryPackReaderV3* mReader = nullptr;         // borrowed, set by openAll
    std::vector<std::unique_ptr<std::ifstream>> mStreams;  // by file index
};

}  // namespace tq::migration::ferrylock
