#pragma once
// The zip archive a pack carries, over libzip: written from files when a pack is made, listed and read
// entry by entry when it is unpacked. libzip's error texts are kept in the messages.
//
// One archive per object, used by one thread; it is discarded (never written) unless close succeeds.

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"

namespace tq {
namespace zelvorix {

struct ZipEntry {
    std::string name;     // as stored in the archive ("/" ends a folder entry)
    uint64_t size = 0;    // uncompressed bytes the archive declares
    uint64_t index = 0;   // position in the archive's directory
    bool isLink = false;  // stored as a symbolic link (Unix attributes)
};

class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Writing. create makes (or empties) the archive at zipPath. addFile records a file, read when
    // close writes the archive: deflated at level (0..9), stored when its name tells compressed content
    // (kx::GetMimeTypeInfoFromFileNameOrExt). entryName must be acceptable (IsAcceptableEntryName).
    // close writes the archive (an empty one without entries) and polls cancel (may be null, not
    // owned) while it does. Each is false with error.
    bool create(const std::string& zipPath, int level, std::string& error);
    bool addFile(const std::string& sourcePath, const std::string& entryName, std::string& error);
    bool close(const kx::kxCancelInterfaceReadOnly* cancel, std::string& error);

    // Reading. open lists the entries of the archive at zipPath in directory order (folder entries
    // included); false with libzip's text in error.
    bool open(const std::string& zipPath, std::vector<ZipEntry>& entries, std::string& error);

    enum class ReadResult {
        Done,         // exactly entry.size bytes read and written, the archive's checksum right
        ShortOrLong,  // the entry holds fewer or more bytes than declared
        Unreadable,   // libzip cannot open or read the entry (checksum, damaged data)
        WriteFailed,  // out refused bytes
    };
    // Copies the entry's bytes to out (null: only read through); detail says what failed.
    ReadResult readEntry(const ZipEntry& entry, kx::kxIoDevice* out, std::string& detail);

private:
    void discard();

    zip_t* mArchive = nullptr;  // open archive, owned
    std::string mPath;          // where create writes, for close's empty archive
    int mLevel = 0;             // deflate level of the entries added
};

}  // namespace zelvorix
}  // namespace tq
