// Opening the files a model names: regular files only, without waiting, and reading them back as the
// system's own file stream reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <istream>
#include <string>

#include "kxRegularFile.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::meshdrivers::DescriptorInputBuffer;
using kx::meshdrivers::RegularFile;

// Each path goes through both ways of opening, the RegularFile object and the plain
// openRegularFile, which must agree on success and on the error's text.
TEST(RegularFile, OnlyRegularFilesOpenAndTheOthersSayWhy) {
    const kxtest::TempFolder tmp("kxregular");
    const std::string file = tmp.path() + "/file", fifo = tmp.path() + "/fifo", link = tmp.path() + "/link";
    std::ofstream(file) << "text";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("file", link.c_str()), 0);
    // A link is followed and judged by its target. missing is true where the path leads to
    // nothing, be it an absent name or a name below a plain file, and false where something is
    // there but is of the wrong kind.
    struct Case {
        std::string path;
        std::string error;  // empty: opened
        bool missing;
    } cases[] = {
        {file, "", false},
        {link, "", false},
        {fifo, "not a regular file", false},
        {"/dev/null", "not a regular file", false},
        {tmp.path(), "not a regular file", false},
        {tmp.path() + "/absent", "No such file or directory", true},
        {file + "/below", "Not a directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // In a child killed if it waits: a FIFO without writer must not block the open.
        const kxtest::ChildRun run = kxtest::runInChild(
            [&] {
                const RegularFile opened(c.path);
                // The code returned names the step that failed: 1 for the object, 2 for the
                // function, 3 for the descriptor's flags.
                if (opened.isOpen() != c.error.empty() || opened.error() != c.error ||
                    opened.missing() != c.missing)
                    return 1;
                std::string error;
                const int fd = kx::meshdrivers::openRegularFile(c.path.c_str(), &error);
                if ((fd >= 0) != c.error.empty() || error != c.error) return 2;
                if (fd >= 0) {
                    // Blocking again, and closed on exec.
                    const int flags = ::fcntl(fd, F_GETFL), descriptorFlags = ::fcntl(fd, F_GETFD);
                    if ((flags & O_NONBLOCK) != 0 || (descriptorFlags & FD_CLOEXEC) == 0) return 3;
                    ::close(fd);
                }
                return 0;
            },
            20);
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.exitCode, 0);
    }
}

// The reopening path names the file checked, whatever its path names since.
TEST(RegularFile, TheReopeningPathNamesTheFileChecked) {
    const kxtest::TempFolder tmp("kxregular");
    const std::string path = tmp.path() + "/model.igs";
    std::ofstream(path) << "the checked bytes";
    const RegularFile file(path);
    ASSERT_TRUE(file.isOpen()) << file.error();
    // The open descriptor keeps the file's bytes alive after its name is gone. The name is then
    // given to a FIFO, so opening the original path again would wait instead of reading.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const kxtest::ChildRun run = kxtest::runInChild(
        [&] {
            std::ifstream in(file.reopeningPath(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text == "the checked bytes" ? 0 : 1;
        },
        20);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.exitCode, 0);
    std::string bytes;
    // Reading through the object still gives the whole file, although its name now belongs to the
    // FIFO and the child has read it by the reopening path.
    ASSERT_TRUE(file.readAll(bytes));
    EXPECT_EQ(bytes, "the checked bytes");
}

// A stream over the descriptor reads, seeks and tells as the standard file stream over the same file,
// across the buffer's edges, and leaves the descriptor's own offset alone.
TEST(DescriptorInputBuffer, ReadsAndSeeksAsTheFileStream) {
    const kxtest::TempFolder tmp("kxregular");
    const std::string path = tmp.path() + "/lines.txt";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 20000; ++i) out << "line " << i << "\n";  // about 200 KiB
    }
    const RegularFile file(path);
    ASSERT_TRUE(file.isOpen());
    DescriptorInputBuffer buffer(file.descriptor());
    std::istream ours(&buffer);
    std::ifstream peer(path, std::ios::binary);
    // Takes one line from each stream and compares the text, the state and the position. Both
    // streams must be moved alike before each call, or they drift apart.
    auto same = [&](const char* step) {
        std::string a, b;
        std::getline(ours, a);
        std::getline(peer, b);
        EXPECT_EQ(a, b) << step;
        EXPECT_EQ(bool(ours), bool(peer)) << step;
        EXPECT_EQ(ours.tellg(), peer.tellg()) << step;
    };
    // These 9000 lines end at byte 88890, so the reads refill the buffer on the way if it is
    // smaller than that.
    for (int i = 0; i < 9000; ++i) same("the first lines");
    for (std::istream* s : {static_cast<std::istream*>(&ours), static_cast<std::istream*>(&peer)})
        s->seekg(10);
    same("from offset 10");
    for (std::istream* s : {static_cast<std::istream*>(&ours), static_cast<std::istream*>(&peer)})
        s->seekg(-7, std::ios::cur);
    same("back 7 from there");
    for (std::istream* s : {static_cast<std::istream*>(&ours), static_cast<std::istream*>(&peer)})
        s->seekg(-30, std::ios::end);
    same("30 before the end");
    for (std::istream* s : {static_cast<std::istream*>(&ours), static_cast<std::istream*>(&peer)})
        s->seekg(150000, std::ios::beg);
    for (int i = 0; i < 3000; ++i) same("past the buffer read first");
    std::string rest;
    ours.seekg(0, std::ios::end);
    EXPECT_FALSE(std::getline(ours, rest)) << "at the end";
    // A seek by 0 from the current place only reports the offset. It is still 0 after all the
    // reading, so the buffer keeps its own position.
    EXPECT_EQ(::lseek(file.descriptor(), 0, SEEK_CUR), 0);
}

}  // namespace
