#pragma once
// Reads a zip archive held in a random-access device or a file: lists its entries and opens any of
// them as a read-only device that decompresses while it is read. An entry yields exactly its declared
// size: deflated entries are inflated by the compression layer bounded to that size, and their
// checksum is compared as their last byte is read; an entry holding more fails one byte past it.
//
// Failures are recorded as texts (getErrorMsg joins them with ", "); once one is recorded, listing
// and opening fail at once until the next open or clear. Entry devices belong to the caller and may
// outlive the archive and the reader: after the archive is closed they refuse to read with "Archive
// was closed". A reader and its entry devices are used by one thread.

#include <zip.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxCompress/kxIoDeviceDelegable.h"

namespace kx {
namespace zip {

namespace impl {
class FileReadDevice;
}

class ZipFileReader {
public:
    struct FileInfo {
        FileInfo() = default;
        FileInfo(const std::string& name_, uint64_t index_, uint64_t size_)
            : size(size_), name(name_), index(index_) {}
        uint64_t size = 0;    // uncompressed bytes
        std::string name;     // as stored in the archive
        uint64_t index = 0;   // position in the archive's directory
        bool isLink = false;  // stored as a symbolic link (Unix attributes)
    };

    ZipFileReader() = default;
    ~ZipFileReader();
    ZipFileReader(const ZipFileReader&) = delete;
    ZipFileReader& operator=(const ZipFileReader&) = delete;

    // Both forget what an earlier open recorded. The device is shared until the archive is closed.
    bool openZipArchive(const std::shared_ptr<kxIoDeviceRandomAccess>& device);
    bool openZipArchive(const std::string& path);

    // Replaces files with the entries in directory order (folder entries included).
    bool getFileList(std::vector<FileInfo>& files);
    // Null on failure. The device reports its end when info.size bytes were read.
    std::unique_ptr<kxIoDevice> openFile(FileInfo info);

    // Closes the archive (cutting loose the open entry devices); false when a text is recorded, which
    // stays recorded.
    bool closeZipArchive();
    // Closes the archive and forgets the texts.
    void clear();

    std::string getErrorMsg() const;

private:
    friend class impl::FileReadDevice;

    zip_t* mArchive = nullptr;                   // open archive, owned
    std::vector<std::string> mErrors;            // texts in recording order
    std::set<impl::FileReadDevice*> mOpenFiles;  // entry devices handed out and alive, not owned
};

namespace impl {

class FileReadDevice : public kxIoDevice {
public:
    // crc: the entry's checksum, compared when inflated is set (file then gives the raw deflated
    // bytes; otherwise libzip decompresses and checks).
    FileReadDevice(zip_file_t* file, ZipFileReader* reader, const ZipFileReader::FileInfo& info,
                   bool inflated, uint32_t crc);
    ~FileReadDevice() override;

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override;

private:
    friend class kx::zip::ZipFileReader;
    class RawSource;

    // At the entry's end: the deflated stream complete, the checksum right.
    void finish();
    void failRead();
    void failLonger();

    zip_file_t* mFile;                               // open entry; null once the reader closed the archive
    ZipFileReader* mReader;                          // null once the reader closed the archive
    ZipFileReader::FileInfo mInfo;                   // entry description given to openFile
    uint64_t mBytesRead = 0;                         // bytes returned so far
    std::unique_ptr<kxIoDevice> mRaw;                // the deflated bytes of mFile, when inflating
    std::unique_ptr<kxIoDeviceDelegable> mInflater;  // bounded to mInfo.size, when inflating
    uint32_t mCrc = 0;                               // expected checksum
    uint32_t mRunningCrc = 0;                        // checksum of the bytes returned
    bool mFinished = false;                          // finish ran
};

}  // namespace impl
}  // namespace zip
}  // namespace kx
