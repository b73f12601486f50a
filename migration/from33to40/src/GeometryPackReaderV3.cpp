/*
 * Reads version 3 geometry packs, which consist of numbered files with the index of all records in
 * file 0. The reader checks and loads that index, and the streams class keeps each pack file open
 * and fetches single records through it. Open the reader first and keep it alive while the streams
 * are in use, because they look entries up in it. Close the streams before the pack files are
 * removed.
 */
#include "migration/from33to40/GeometryPackReaderV3.h"

#include <algorithm>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"

namespace tq::migration::ferrylock {

namespace {

constexpr uint32_t kPackVersion = 3;
// Three 32-bit fields per index entry.
constexpr uint64_t kEntryBytes = 12;

// The lowest byte comes first, whatever the host's byte order: the bytes 1, 2, 0, 0 give 1 + 2 *
// 256 = 513.
uint32_t decodeU32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Reads 4 bytes as a little-endian u32; false when fewer arrive.
bool readU32(std::ifstream& in, uint32_t& value) {
    unsigned char bytes[4];
    in.read(reinterpret_cast<char*>(bytes), 4);
    if (in.gcount() != 4) return false;
    value = decodeU32(bytes);
    return true;
}

}  // namespace

void GeometryPackReaderV3::clear() {
    mEntries.clear();
    mEntries.shrink_to_fit();
    mBasePath.clear();
    mHighestFile = 0;
}

// With the pack name "high", index 0 gives "high_0.bin" in the folder.
std::string GeometryPackReaderV3::getPackFilePath(uint32_t fileIndex) const {
    return mBasePath + std::to_string(fileIndex) + ".bin";
}

// Either the whole index is loaded and each file it refers to exists, or the reader is left
// cleared and false is returned.
bool GeometryPackReaderV3::open(const std::string& folder, const std::string& packName) {
    clear();
    mBasePath = kx::kxDirUtils::JoinPath(folder, packName + "_");
    const std::string firstPath = getPackFilePath(0);
    // Paths are UTF-8 and so is the local character set here: the path opens as it stands.
    std::ifstream in(firstPath, std::ios::binary);
    auto fail = [this] {
        clear();
        return false;
    };
    if (!in.is_open()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open " << firstPath;
        return fail();
    }
    uint32_t version = 0;
    if (!readU32(in, version) || version != kPackVersion) {
        KX_LOG_WARNING(nullptr) << "Invalid pack file version " << firstPath;
        return fail();
    }
    uint32_t count = 0;
    if (!readU32(in, count)) {
        KX_LOG_WARNING(nullptr) << "Fail to read entry count " << firstPath;
        return fail();
    }
    // The index must fit in file 0: its size is checked before the index is allocated.
    in.seekg(0, std::ios::end);
    const std::streamoff fileSize = in.tellg();
    // Back to the first index entry, just behind the 4-byte version and the 4-byte count.
    in.seekg(8, std::ios::beg);
    // Computed in 64 bits, as the largest 32-bit count times 12 would overflow 32. A count of 2
    // needs 24 bytes, so file 0 must hold at least 32.
    const uint64_t indexBytes = uint64_t(count) * kEntryBytes;
    // The test for fewer than 8 bytes comes first, otherwise the unsigned subtraction would wrap
    // to a huge number.
    if (fileSize < 8 || !in || indexBytes > uint64_t(fileSize) - 8) {
        KX_LOG_WARNING(nullptr) << "Fail to read header entries " << firstPath;
        return fail();
    }
    std::vector<unsigned char> raw(static_cast<size_t>(indexBytes));
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    if (uint64_t(in.gcount()) != indexBytes) {
        KX_LOG_WARNING(nullptr) << "Fail to read header entries " << firstPath;
        return fail();
    }
    mEntries.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        const unsigned char* at = raw.data() + kEntryBytes * k;
        mEntries[k] = Entry{decodeU32(at), decodeU32(at + 4), decodeU32(at + 8)};
        // The highest index seen tells how many pack files there are, as no file count is read.
        mHighestFile = std::max(mHighestFile, mEntries[k].fileIndex);
    }
    // The counter is 64-bit because a stored index may be the largest 32-bit value, which a 32-bit
    // counter could never exceed.
    for (uint64_t n = 0; n <= mHighestFile; ++n) {
        const std::string path = getPackFilePath(static_cast<uint32_t>(n));
        if (!kx::kxDirUtils::FileExistsUtf8(path)) {
            KX_LOG_WARNING(nullptr) << "Pack file is missing " << path;
            return fail();
        }
    }
    return true;
}

bool GeometryPackReaderV3::removePackFiles() const {
    bool allRemoved = true;
    // Counts down, so file 0 with the index goes last: a highest index of 2 removes 2, 1, 0. A
    // failure does not stop the loop but makes the result false.
    for (uint64_t n = uint64_t(mHighestFile) + 1; n-- > 0;) {
        if (!kx::kxDirUtils::RemoveFileUtf8(getPackFilePath(static_cast<uint32_t>(n)))) allRemoved = false;
    }
    return allRemoved;
}

void GeometryPackStreamsV3::openAll(const GeometryPackReaderV3& reader) {
    // Drops earlier streams, so that position n in the list again belongs to pack file n.
    closeAll();
    mReader = &reader;
    for (uint64_t n = 0; n <= reader.getHighestFileIndex(); ++n) {
        mStreams.push_back(std::make_unique<std::ifstream>(reader.getPackFilePath(static_cast<uint32_t>(n)),
                                                           std::ios::binary));
    }
}

// Not safe for concurrent calls, as streams are shared and repositioned; callers must serialize
// them. Returns false for a negative or unknown key, an entry of size 0, or a record that is not
// wholly in its file.
bool GeometryPackStreamsV3::readEntry(int32_t key, std::vector<char>& out) {
    if (mReader == nullptr || key < 0) return false;
    const auto& entries = mReader->getEntries();
    if (static_cast<uint64_t>(key) >= entries.size()) return false;
    const GeometryPackReaderV3::Entry& entry = entries[static_cast<size_t>(key)];
    if (entry.fileIndex >= mStreams.size() || !mStreams[entry.fileIndex] || entry.size == 0) return false;
    std::ifstream& in = *mStreams[entry.fileIndex];
    // An error state left on the stream would make the seek fail.
    in.clear();
    // Offset plus size must lie in the file: checked before out is sized to a stored count.
    in.seekg(0, std::ios::end);
    const std::streamoff fileSize = in.tellg();
    // The sum is made in 64 bits and cannot wrap. Offset 100 with size 50 is refused in a file of
    // 120 bytes.
    if (!in || fileSize < 0 || uint64_t(entry.offset) + entry.size > uint64_t(fileSize)) {
        in.clear();
        return false;
    }
    in.seekg(entry.offset, std::ios::beg);
    out.resize(entry.size);
    in.read(out.data(), entry.size);
    // A short read counts as a failure, although out has already been resized and partly filled.
    const bool whole = uint64_t(in.gcount()) == entry.size;
    in.clear();
    return whole;
}

void GeometryPackStreamsV3::closeAll() {
    // Destroying the streams closes their files.
    mStreams.clear();
    mReader = nullptr;
}

}  // namespace tq::migration::ferrylock
