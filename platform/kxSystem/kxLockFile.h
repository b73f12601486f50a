#pragma once
// An advisory lock on a file (flock(2)), held by an open descriptor for as long as the object
// holds it: the operating system releases it when the process ends however it ends, so a file left
// by a dead process is free to take, while a live holder keeps others out. The file's existence
// alone never counts as held.
//
// Lock types: 0 exclusive, 1 shared. Taking never waits. After the lock is taken the file holds the
// holder's process id (exclusive locks only), for people looking at the folder.
//
// One thread at a time per object; any number of objects and processes on one path.

#include <string>

namespace kx {

class kxLockFile {
public:
    kxLockFile() = default;
    // Releases a lock still held, keeping the file.
    virtual ~kxLockFile();
    kxLockFile(const kxLockFile&) = delete;
    kxLockFile& operator=(const kxLockFile&) = delete;

    // Creates utf8Path when missing and takes the lock. alreadyExisted tells whether the file was
    // there before (left by a holder that ended without releasing, or held by a live one). False when
    // another holder has it or the file cannot be opened; error (may be null) then receives
    // "Fail to lock file <path> : <reason>". A lock this object holds already is released first.
    bool takeLockUtf8(const std::string& utf8Path, bool& alreadyExisted, int lockType, std::string* error);
    // Releases the lock; removeFile also deletes the file (before the lock goes, so no holder of a
    // newer file is disturbed). False, with error (may be null) set, when the file could not be
    // removed; releasing without a lock is true.
    bool releaseLock(bool removeFile, std::string* error);

    bool isLocked() const { return mFd >= 0; }
    const std::string& getLockPathUtf8() const { return mPath; }

private:
    int mFd = -1;       // open descriptor holding the lock, -1 without
    std::string mPath;  // path of the held lock
};

}  // namespace kx
