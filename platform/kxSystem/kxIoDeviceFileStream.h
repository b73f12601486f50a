#pragma once
// Random-access device over a file (POSIX descriptor, 64-bit offsets).
//
// Opening, with the data way and the truncate flag:
//   Read       the file must exist; the flag has no effect.
//   Write      the file is created when missing; truncate true empties an existing file, false keeps
//              its content (writes overwrite from position 0; seek FromEnd to append).
//   ReadWrite  as Write, and the content can also be read.
// The position starts at 0. Every open begins with a clear error state; failures are recorded on the
// device as "Fail to open file <path>: <reason>" and the device stays closed.
//
// Reads and writes on a closed device, or in a direction it was not opened for, are refused and
// recorded. The destructor closes the file. One thread at a time.

#include <cstdint>
#include <string>

#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceFileStream : public kxIoDeviceRandomAccess {
public:
    // A closed device without a path.
    kxIoDeviceFileStream();
    // Opens utf8Path at once; check isOpen (and getDeviceErrorMsg) afterwards.
    kxIoDeviceFileStream(const std::string& utf8Path, DataWay way, bool truncate);
    ~kxIoDeviceFileStream() override;

    bool isOpen() const { return mFd >= 0; }

    // (Re)opens the device's path; an open file is closed first.
    bool open(DataWay way, bool truncate);
    // Sets the path, then opens it.
    bool open(const std::string& utf8Path, DataWay way, bool truncate);
    // False (and recorded) when the system reports a failure while closing; a closed device answers
    // true.
    bool close();

    const std::string& getFilePath() const { return mPath; }
    // Used by the next open; an open file stays open.
    void setFilePath(const std::string& utf8Path) { mPath = utf8Path; }

    // Reads until size bytes, the end of the file or an error.
    size_t readBytes(char* data, size_t size) override;
    // Writes all size bytes unless an error stops it; returns the bytes taken.
    size_t writeBytes(const char* data, size_t size) override;
    // True when closed, not opened for reading, at or past the end of a regular file, or after a
    // read that met the end of the data.
    bool atEnd() const override;
    // A target before the start is refused; a target past the end of the file is allowed.
    bool seek(int64_t offset, SeekStart from) override;
    int64_t getCurrentPos() const override { return mPosition; }

private:
    void recordSystemError(const char* action, int errnum);

    std::string mPath;         // UTF-8 path of the file
    int mFd = -1;              // open descriptor, -1 when closed
    int64_t mPosition = 0;     // descriptor's offset, kept in step with every read, write and seek
    bool mReachedEnd = false;  // a read met the end of the data since the last seek or write
};

}  // namespace kx
