#pragma once
// The files a model names, opened for reading without waiting, and only when they are regular files:
// a FIFO would block its reader until a writer comes, a device such as /dev/zero would never end a
// load. The mesh drivers over Assimp, the texture files and the CAD readers (the module of
// kxCadReaders.h) open them here.

#include <streambuf>
#include <string>
#include <vector>

namespace kx {
namespace meshdrivers {

// A descriptor of path for reading (close-on-exec, blocking reads) when path names a regular file
// (links followed), -1 otherwise, with the reason in error when given: the system's text of the
// failed open ("No such file or directory") or "not a regular file". The open does not wait for a
// FIFO's writer.
int openRegularFile(const char* path, std::string* error = nullptr);

// A file opened by openRegularFile, closed with the object.
class RegularFile {
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return mDescriptor >= 0; }
    int descriptor() const { return mDescriptor; }
    // Why it is not open; empty when it is.
    const std::string& error() const { return mError; }
    // Not open because the path names nothing.
    bool missing() const;
    // A path that opens this very file again (the process's link to its descriptor), for readers
    // that take a path: what it names is the regular file checked, whatever its path became since.
    std::string reopeningPath() const;
    // The whole file from its start into bytes; false when a read fails.
    bool readAll(std::string& bytes) const;

private:
    std::string mError;
    int mCode = 0;  // errno of the failed open, 0 for a file that is not regular
    int mDescriptor = -1;
};

// A stream buffer that reads a descriptor from its start with pread (the descriptor's own offset is
// left alone); seekable within the file. The descriptor stays the caller's and must outlive it.
class DescriptorInputBuffer : public std::streambuf {
public:
    explicit DescriptorInputBuffer(int descriptor);

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    int mDescriptor;
    std::vector<char> mBuffer;
    off_type mOffset = 0;  // file offset of the buffer's first byte
};

}  // namespace meshdrivers
}  // namespace kx
