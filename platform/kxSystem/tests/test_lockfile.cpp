// Advisory lock files: a live holder keeps the lock, in this process or another; a file left by a
// process that died is taken and reported as already existing.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLockFile.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

// Gives each test a fresh folder and a lock path inside it, so no lock file is there at the start
// and tests cannot block one another.
class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = mTmp.path();
        path = folder + "/cache.lock";
    }
    kxtest::TempFolder mTmp{"kxlock"};
    std::string folder;
    std::string path;
};

TEST_F(LockFileTest, ALiveHolderInThisProcessKeepsIt) {
    kx::kxLockFile first;
    // Starts as true so that the check below proves the call itself wrote false.
    bool existed = true;
    ASSERT_TRUE(first.takeLockUtf8(path, existed, 0, nullptr));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(first.isLocked());
    // The holder's process id is stored in the file as plain text, and can be read while the lock
    // is held.
    std::ifstream pidFile(path);
    std::string pid;
    pidFile >> pid;
    EXPECT_EQ(std::to_string(getpid()), pid);

    kx::kxLockFile second;
    std::string error;
    EXPECT_FALSE(second.takeLockUtf8(path, existed, 0, &error));
    EXPECT_TRUE(existed);
    EXPECT_FALSE(second.isLocked());
    EXPECT_EQ("Fail to lock file " + path + " : held by another holder", error);

    // Releasing with true also removes the file, which is why the second holder then succeeds with
    // existed set to false.
    EXPECT_TRUE(first.releaseLock(true, nullptr));
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(path));
    EXPECT_TRUE(second.takeLockUtf8(path, existed, 0, nullptr));
    EXPECT_FALSE(existed);
}

TEST_F(LockFileTest, AFileLeftByADeadProcessIsTaken) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kx::kxLockFile lock;
        bool existed = false;
        // _exit skips destructors, so the lock object gets no chance to release the lock or remove
        // its file.
        _exit(lock.takeLockUtf8(path, existed, 0, nullptr) ? 0 : 1);  // ends holding it, file kept
    }
    int status = 0;
    // Waiting first makes sure the holder is dead before the lock is tried; otherwise the result
    // would depend on timing.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(0, WEXITSTATUS(status));
    ASSERT_TRUE(kx::kxDirUtils::FileExistsUtf8(path));
    kx::kxLockFile lock;
    bool existed = false;
    EXPECT_TRUE(lock.takeLockUtf8(path, existed, 0, nullptr));
    EXPECT_TRUE(existed);
}

TEST_F(LockFileTest, ALiveHolderInAnotherProcessKeepsIt) {
    // One pipe tells the parent that the child has tried the lock, the other tells the child when
    // it may end.
    int ready[2];
    int quit[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(quit));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kx::kxLockFile lock;
        bool existed = false;
        const char taken = lock.takeLockUtf8(path, existed, 0, nullptr) ? 'y' : 'n';
        (void)!write(ready[1], &taken, 1);
        // Blocks until the parent writes its byte, which keeps the child alive and holding the
        // lock during the parent's attempt.
        char byte = 0;
        (void)!read(quit[0], &byte, 1);
        _exit(0);
    }
    char taken = 0;
    // Blocks until the child has reported, so the attempt below cannot run before the lock is
    // held.
    ASSERT_EQ(1, read(ready[0], &taken, 1));
    ASSERT_EQ('y', taken);
    kx::kxLockFile lock;
    bool existed = false;
    EXPECT_FALSE(lock.takeLockUtf8(path, existed, 0, nullptr));
    EXPECT_TRUE(existed);
    (void)!write(quit[1], "q", 1);
    int status = 0;
    // The lock is free only once the child has ended, so the second attempt must come after this
    // wait.
    waitpid(child, &status, 0);
    EXPECT_TRUE(lock.takeLockUtf8(path, existed, 0, nullptr));
    for (int fd : {ready[0], ready[1], quit[0], quit[1]}) close(fd);
}

TEST_F(LockFileTest, AFolderThatCannotHoldTheFileFails) {
    kx::kxLockFile lock;
    bool existed = false;
    std::string error;
    EXPECT_FALSE(lock.takeLockUtf8(folder + "/missing/cache.lock", existed, 0, &error));
    // Finding the text at position 0 checks just the start of the message, as the system's reason
    // follows it.
    EXPECT_EQ(0u, error.find("Fail to lock file " + folder + "/missing/cache.lock : "));
    // Releasing a lock that was never taken counts as success.
    EXPECT_TRUE(lock.releaseLock(true, nullptr));
}

}  // namespace
