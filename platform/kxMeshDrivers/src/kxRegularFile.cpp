/*
 * Reads regular files through POSIX descriptors, either whole or as a seekable stream. Opening
 * goes through one helper that checks the descriptor it has just opened, and reading goes through
 * one positioned read that takes an explicit offset. As the descriptor's own offset is never used
 * or moved, a whole-file read and a stream buffer can work on the same descriptor without
 * disturbing each other. The file object closes its descriptor; the stream buffer only borrows
 * one.
 */
#include "kxRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx {
namespace meshdrivers {

namespace {

ssize_t readAt(int descriptor, char* into, size_t length, off_t offset) {
    ssize_t read = 0;
    do {
        // A signal can interrupt the read before any data arrives, so EINTR means try again. The
        // result may still be shorter than length; 0 means end of file.
        read = ::pread(descriptor, into, length, offset);
    } while (read < 0 && errno == EINTR);
    return read;
}

// Opened without waiting for a FIFO's writer, then blocking again (which changes nothing for a
// regular file's reads). code: the failed call's errno, 0 for a file that is not regular.
int openRegular(const char* path, std::string* error, int& code) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        code = errno;
        if (error != nullptr) *error = std::strerror(code);
        return -1;
    }
    struct stat status {};
    // Checking the descriptor rather than the path ties the answer to the file actually opened,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        code = 0;
        if (error != nullptr) *error = "not a regular file";
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // errno is saved before strerror and close, since either may change it.
        code = errno;
        if (error != nullptr) *error = std::strerror(code);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int openRegularFile(const char* path, std::string* error) {
    int code = 0;
    return openRegular(path, error, code);
}

// openRegular writes into mError and mCode while mDescriptor is being initialised, so both members
// must stay declared before mDescriptor.
RegularFile::RegularFile(const std::string& path) : mDescriptor(openRegular(path.c_str(), &mError, mCode)) {}

bool RegularFile::missing() const { return mDescriptor < 0 && (mCode == ENOENT || mCode == ENOTDIR); }

RegularFile::~RegularFile() {
    if (mDescriptor >= 0) ::close(mDescriptor);
}

std::string RegularFile::reopeningPath() const { return "/proc/self/fd/" + std::to_string(mDescriptor); }

bool RegularFile::readAll(std::string& bytes) const {
    bytes.clear();
    char block[65536];
    for (;;) {
        // The bytes gathered so far give the next offset, so short reads need no special handling.
        // On failure bytes keeps what was read before it.
        const ssize_t read = readAt(mDescriptor, block, sizeof block, off_t(bytes.size()));
        if (read < 0) return false;
        if (read == 0) return true;
        bytes.append(block, size_t(read));
    }
}

DescriptorInputBuffer::DescriptorInputBuffer(int descriptor) : mDescriptor(descriptor), mBuffer(65536) {}

DescriptorInputBuffer::int_type DescriptorInputBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // The used-up block is skipped by its own length. At the start, after a seek or after end of
    // file the buffer is empty and this adds 0.
    mOffset += egptr() - eback();
    const ssize_t read = readAt(mDescriptor, mBuffer.data(), mBuffer.size(), off_t(mOffset));
    if (read <= 0) {
        setg(mBuffer.data(), mBuffer.data(), mBuffer.data());
        return traits_type::eof();
    }
    setg(mBuffer.data(), mBuffer.data(), mBuffer.data() + read);
    return traits_type::to_int_type(*gptr());
}

DescriptorInputBuffer::pos_type DescriptorInputBuffer::seekoff(off_type offset,
                                                               std::ios_base::seekdir direction,
                                                               std::ios_base::openmode which) {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    off_type base = mOffset + (gptr() - eback());
    if (direction == std::ios_base::beg) {
        base = 0;
    } else if (direction == std::ios_base::end) {
        struct stat status {};
        if (::fstat(mDescriptor, &status) != 0) return pos_type(off_type(-1));
        base = off_type(status.st_size);
    }
    const off_type target = base + offset;
    if (target < 0) return pos_type(off_type(-1));
    // The end of the block counts as inside: the next underflow then moves on by the full block.
    // With mOffset 65536 and 100 bytes held, targets 65536 to 65636 need no new read.
    if (target >= mOffset && target <= mOffset + (egptr() - eback())) {
        setg(eback(), eback() + (target - mOffset), egptr());  // within what is read
    } else {
        mOffset = target;
        setg(mBuffer.data(), mBuffer.data(), mBuffer.data());
    }
    return pos_type(target);
}

DescriptorInputBuffer::pos_type DescriptorInputBuffer::seekpos(pos_type position,
                                                               std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace meshdrivers
}  // namespace kx
