/*
 * Reads, writes and seeks in a file through a POSIX descriptor. mFd is negative while nothing is
 * open, and mPosition mirrors the kernel's offset, so every successful transfer or seek must
 * update it. mReachedEnd remembers that a read met the end, until a write, a seek, a close or a
 * new open clears it. Failures are recorded as the device error, and byte counts tell how much was
 * done.
 */
#include "kxSystem/kxIoDeviceFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// seek casts its 64-bit offset to off_t; a narrower type would cut it.
static_assert(sizeof(off_t) == 8, "64-bit file offsets required");

namespace kx {

namespace {
// Largest count handed to one read or write call (Linux transfers at most about 2 GiB per call).
constexpr size_t kMaxTransfer = size_t(1) << 30;
}  // namespace

kxIoDeviceFileStream::kxIoDeviceFileStream() : kxIoDeviceRandomAccess(Read) {}

kxIoDeviceFileStream::kxIoDeviceFileStream(const std::string& utf8Path, DataWay way, bool truncate)
    : kxIoDeviceRandomAccess(way), mPath(utf8Path) {
    open(way, truncate);
}

// The result of this close is dropped; a caller that needs to know about a failure calls close()
// first.
kxIoDeviceFileStream::~kxIoDeviceFileStream() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

void kxIoDeviceFileStream::recordSystemError(const char* action, int errnum) {
    setDeviceError(std::string(action) + " " + mPath + ": " + std::strerror(errnum));
}

bool kxIoDeviceFileStream::open(const std::string& utf8Path, DataWay way, bool truncate) {
    if (isOpen()) {
        close();
    }
    mPath = utf8Path;
    return open(way, truncate);
}

bool kxIoDeviceFileStream::open(DataWay way, bool truncate) {
    if (isOpen()) {
        close();
    }
    clearDeviceError();
    changeSupportedDataWay(way);
    mPosition = 0;
    mReachedEnd = false;

    int flags = O_CLOEXEC;
    switch (way) {
        case Read:
            flags |= O_RDONLY;
            break;
        case Write:
            // Without truncation, writing starts at offset 0 over the existing bytes, and any
            // longer old tail remains.
            flags |= O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0);
            break;
        case ReadWrite:
            flags |= O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0);
            break;
        default:
            setDeviceError("Fail to open file " + mPath + ": invalid data way " + std::to_string(way));
            return false;
    }
    if (mPath.empty()) {
        setDeviceError("Fail to open file : empty path");
        return false;
    }
    int fd = -1;
    do {
        // Retried when a signal interrupts it. The umask further restricts 0666.
        fd = ::open(mPath.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        recordSystemError("Fail to open file", errno);
        return false;
    }
    struct stat info;
    // Opening a folder read-only succeeds on Linux, so it is detected here and refused.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        recordSystemError("Fail to open file", EISDIR);
        return false;
    }
    mFd = fd;
    return true;
}

bool kxIoDeviceFileStream::close() {
    if (mFd < 0) {
        return true;
    }
    // No retry on EINTR: Linux releases the descriptor whatever close answers.
    const int rc = ::close(mFd);
    // Saved at once, before another call can change errno.
    const int errnum = errno;
    mFd = -1;
    mPosition = 0;
    mReachedEnd = false;
    if (rc != 0 && errnum != EINTR) {
        recordSystemError("Fail to close file", errnum);
        return false;
    }
    return true;
}

// Loops until size bytes have arrived, the end is met or an error occurs. Bytes received before an
// error are still returned, so a short count alone does not tell the end from a failure.
size_t kxIoDeviceFileStream::readBytes(char* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    if (mFd < 0) {
        setDeviceError("Fail to read file " + mPath + ": file is not open");
        return 0;
    }
    if ((getSupportedDataWay() & Read) == 0) {
        setDeviceError("Fail to read file " + mPath + ": not opened for reading");
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        // A 3 GiB request is split into at least three calls.
        const ssize_t got = ::read(mFd, data + done, std::min(size - done, kMaxTransfer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            recordSystemError("Fail to read file", errno);
            break;
        }
        if (got == 0) {
            mReachedEnd = true;
            break;
        }
        done += static_cast<size_t>(got);
        mPosition += got;
    }
    return done;
}

// Continues after partial writes; a result below size means an error was recorded, and the bytes
// counted have already been written.
size_t kxIoDeviceFileStream::writeBytes(const char* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    if (mFd < 0) {
        setDeviceError("Fail to write file " + mPath + ": file is not open");
        return 0;
    }
    if ((getSupportedDataWay() & Write) == 0) {
        setDeviceError("Fail to write file " + mPath + ": not opened for writing");
        return 0;
    }
    mReachedEnd = false;
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(mFd, data + done, std::min(size - done, kMaxTransfer));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            recordSystemError("Fail to write file", errno);
            break;
        }
        // A repeated zero would loop forever, so it is reported as a full device.
        if (put == 0) {
            recordSystemError("Fail to write file", ENOSPC);
            break;
        }
        done += static_cast<size_t>(put);
        mPosition += put;
    }
    return done;
}

// Also true when the file is closed or not readable. A regular file is compared with its current
// size, so at position 10 of 10 bytes the end is known before a read returns nothing.
bool kxIoDeviceFileStream::atEnd() const {
    if (mFd < 0 || (getSupportedDataWay() & Read) == 0 || mReachedEnd) {
        return true;
    }
    struct stat info;
    if (::fstat(mFd, &info) != 0) {
        return true;
    }
    // Pipes and character devices have no size: only a read can tell their end.
    return S_ISREG(info.st_mode) && mPosition >= static_cast<int64_t>(info.st_size);
}

bool kxIoDeviceFileStream::seek(int64_t offset, SeekStart from) {
    if (mFd < 0) {
        setDeviceError("Fail to seek in file " + mPath + ": file is not open");
        return false;
    }
    int whence = SEEK_SET;
    switch (from) {
        case FromBegin:
            whence = SEEK_SET;
            break;
        case FromCurrent:
            whence = SEEK_CUR;
            break;
        case FromEnd:
            whence = SEEK_END;
            break;
        default:
            setDeviceError("Fail to seek in file " + mPath + ": invalid seek origin " + std::to_string(from));
            return false;
    }
    const off_t pos = ::lseek(mFd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        recordSystemError("Fail to seek in file", errno);
        return false;
    }
    // lseek returns the offset from the beginning whatever the origin: -4 from the end of a
    // 10-byte file gives 6.
    mPosition = pos;
    mReachedEnd = false;
    return true;
}

}  // namespace kx
