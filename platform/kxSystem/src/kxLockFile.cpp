#include "kxSystem/kxLockFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

std::string failure(const std::string& path, const std::string& reason) {
    return "Fail to lock file " + path + " : " + reason;
}

}  // namespace

kxLockFile::~kxLockFile() { releaseLock(false, nullptr); }

bool kxLockFile::takeLockUtf8(const std::string& utf8Path, bool& alreadyExisted, int lockType,
                              std::string* error) {
    releaseLock(false, nullptr);
    alreadyExisted = false;
    // A holder that removes the file on release may unlink it between our open and our lock: the
    // lock is ours only when the path still names the file we locked.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat before {};
        alreadyExisted = ::stat(utf8Path.c_str(), &before) == 0;
        const int fd = ::open(utf8Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (error != nullptr) *error = failure(utf8Path, strerror(errno));
            return false;
        }
        if (::flock(fd, (lockType == 1 ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            const int code = errno;
            ::close(fd);
            if (error != nullptr) {
                *error = failure(utf8Path, code == EWOULDBLOCK ? "held by another holder" : strerror(code));
            }
            return false;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(utf8Path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            mFd = fd;
            mPath = utf8Path;
            if (lockType != 1) {
                const std::string pid = std::to_string(::getpid()) + "\n";
                if (::ftruncate(fd, 0) == 0) {
                    (void)!::pwrite(fd, pid.data(), pid.size(), 0);
                }
            }
            return true;
        }
        ::close(fd);
    }
    if (error != nullptr) *error = failure(utf8Path, "the file keeps being replaced");
    return false;
}

bool kxLockFile::releaseLock(bool removeFile, std::string* error) {
    if (mFd < 0) return true;
    bool removed = true;
    if (removeFile && ::unlink(mPath.c_str()) != 0 && errno != ENOENT) {
        removed = false;
        if (error != nullptr) *error = "Fail to remove lock file " + mPath + " : " + strerror(errno);
    }
    ::close(mFd);
    mFd = -1;
    mPath.clear();
    return removed;
}

}  // namespace kx
