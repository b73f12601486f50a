/*
 * Exercises the file stream device against real files in a temporary folder: opening, reading,
 * writing, seeking, bulk loading and copying to another device. The tests prepare or inspect file
 * content through the standard streams, so that the class under test is not checked only against
 * itself. Failures are expected to show up as a false or zero result together with a message that
 * names the file and the reason. Further tests cover a pipe, whose end can't be known from a size,
 * and an offset beyond 32 bits.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::kxIoDevice;
using kx::kxIoDeviceFileStream;
using kx::kxIoDeviceRandomAccess;

class FileStreamTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return mTmp.path(name); }

    // Binary mode and truncation make the file hold exactly the given bytes, whatever an earlier
    // case left under the same name.
    static void writeFile(const std::string& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    static std::string readFile(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    kxtest::TempFolder mTmp{"kxfilestream"};
    // This refers into mTmp, so it must stay declared after it: members are initialised in the
    // order of declaration.
    const std::string& mDir = mTmp.path();
};

TEST_F(FileStreamTest, WriteThenReadBack) {
    const std::string file = path("data.bin");
    {
        kxIoDeviceFileStream out(file, kxIoDevice::Write, true);
        ASSERT_TRUE(out.isOpen()) << out.getDeviceErrorMsg();
        EXPECT_EQ(kxIoDevice::Write, out.getSupportedDataWay());
        EXPECT_EQ(file, out.getFilePath());
        EXPECT_EQ(5u, out.writeBytes("hello", 5));
        out << std::string(" world");
        EXPECT_EQ(11, out.getCurrentPos());
        EXPECT_TRUE(out.atEnd());  // nothing to read on a write-only file
        EXPECT_TRUE(out.close());
        EXPECT_FALSE(out.isOpen());
    }
    EXPECT_EQ("hello world", readFile(file));

    // The truncate flag is true here as well, yet the content survives: it has no effect on a
    // stream opened for reading.
    kxIoDeviceFileStream in(file, kxIoDevice::Read, true);
    ASSERT_TRUE(in.isOpen());
    EXPECT_FALSE(in.atEnd());
    char buffer[32] = {};
    // The buffer is larger than the file; a short count of 11 is the normal result at the end and
    // does not count as an error, as good() confirms below.
    EXPECT_EQ(11u, in.readBytes(buffer, sizeof(buffer)));
    EXPECT_EQ("hello world", std::string(buffer, 11));
    EXPECT_TRUE(in.atEnd());
    EXPECT_TRUE(in.good());
    // A write on a read-only stream is refused with a count of 0 and leaves a message.
    EXPECT_EQ(0u, in.writeBytes("x", 1));
    EXPECT_EQ("Fail to write file " + file + ": not opened for writing", in.getDeviceErrorMsg());
}

TEST_F(FileStreamTest, TruncateFlag) {
    struct Case {
        kxIoDevice::DataWay way;
        bool truncate;
        std::string expected;
    };
    // Writing XY over the ten digits leaves "XY" if the file was emptied at opening, and
    // "XY23456789" if it was kept, since just the first two bytes are replaced.
    const Case cases[] = {
        {kxIoDevice::Write, true, "XY"},
        {kxIoDevice::Write, false, "XY23456789"},
        {kxIoDevice::ReadWrite, true, "XY"},
        {kxIoDevice::ReadWrite, false, "XY23456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.way) + (c.truncate ? " truncate" : " keep"));
        const std::string file = path("flag.bin");
        writeFile(file, "0123456789");
        kxIoDeviceFileStream stream(file, c.way, c.truncate);
        ASSERT_TRUE(stream.isOpen());
        // Keeping the content does not mean appending: the position starts at 0 in both modes.
        EXPECT_EQ(0, stream.getCurrentPos());
        EXPECT_EQ(2u, stream.writeBytes("XY", 2));
        EXPECT_TRUE(stream.close());
        EXPECT_EQ(c.expected, readFile(file));
    }
}

TEST_F(FileStreamTest, KeepAndAppendBySeekingToEnd) {
    const std::string file = path("append.txt");
    writeFile(file, "abc");
    kxIoDeviceFileStream stream(file, kxIoDevice::ReadWrite, false);
    // A stream that keeps its content starts at the beginning, so appending needs this seek to the
    // end first.
    ASSERT_TRUE(stream.seek(0, kxIoDeviceRandomAccess::FromEnd));
    EXPECT_EQ(3, stream.getCurrentPos());
    stream << "def";
    // The file now holds "abcdef". Reading from position 1 gives the five bytes "bcdef" and stops
    // at position 6.
    ASSERT_TRUE(stream.seek(1, kxIoDeviceRandomAccess::FromBegin));
    char buffer[8] = {};
    EXPECT_EQ(5u, stream.readBytes(buffer, 8));
    EXPECT_EQ("bcdef", std::string(buffer, 5));
    EXPECT_TRUE(stream.atEnd());
    // Two back from position 6 is position 4, where "ef" is left. The seek must also take back the
    // end state that the previous read reached.
    ASSERT_TRUE(stream.seek(-2, kxIoDeviceRandomAccess::FromCurrent));
    EXPECT_FALSE(stream.atEnd());
    EXPECT_EQ(2u, stream.readBytes(buffer, 8));
    EXPECT_EQ("ef", std::string(buffer, 2));
}

TEST_F(FileStreamTest, OpenFailures) {
    // The parent folder does not exist either, so opening for writing can't create the file and
    // fails for the same reason as reading.
    const std::string missing = mDir + "/missing/none.bin";
    kxIoDeviceFileStream reader(missing, kxIoDevice::Read, true);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_FALSE(reader.good());
    EXPECT_EQ("Fail to open file " + missing + ": No such file or directory", reader.getDeviceErrorMsg());
    char c = 0;
    // Calls on a stream that failed to open must stay harmless: nothing is read, the end is
    // reported and seeking is refused.
    EXPECT_EQ(0u, reader.readBytes(&c, 1));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.seek(0, kxIoDeviceRandomAccess::FromBegin));

    kxIoDeviceFileStream writer(missing, kxIoDevice::Write, true);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ("Fail to open file " + missing + ": No such file or directory", writer.getDeviceErrorMsg());

    // Linux lets a folder be opened for reading, so refusing it takes a check of its own rather
    // than a failed open call.
    kxIoDeviceFileStream folder(mDir, kxIoDevice::Read, true);
    EXPECT_FALSE(folder.isOpen());
    EXPECT_EQ("Fail to open file " + mDir + ": Is a directory", folder.getDeviceErrorMsg());

    // A stream without a path counts as closed and at its end. Closing it succeeds because there
    // is nothing to do, while opening it fails with a message whose file name is empty.
    kxIoDeviceFileStream closed;
    EXPECT_FALSE(closed.isOpen());
    EXPECT_TRUE(closed.atEnd());
    EXPECT_TRUE(closed.close());
    EXPECT_FALSE(closed.open(kxIoDevice::Read, true));
    EXPECT_EQ("Fail to open file : empty path", closed.getDeviceErrorMsg());
}

TEST_F(FileStreamTest, ReopenClearsErrorAndChangesWay) {
    const std::string file = path("reopen.bin");
    kxIoDeviceFileStream stream;
    stream.setFilePath(file);
    // This failure leaves an error behind, so that the next successful open can be seen to clear
    // it.
    EXPECT_FALSE(stream.open(kxIoDevice::Read, true));  // does not exist yet
    EXPECT_FALSE(stream.good());
    ASSERT_TRUE(stream.open(kxIoDevice::Write, true));
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(4u, stream.writeBytes("data", 4));
    // Opening again on the same object must finish the earlier write, otherwise the load below
    // would not find the four bytes.
    ASSERT_TRUE(stream.open(kxIoDevice::Read, true));  // closes the written file first
    EXPECT_EQ(kxIoDevice::Read, stream.getSupportedDataWay());
    std::vector<char> content;
    EXPECT_TRUE(stream.loadFullFileContent(content));
    EXPECT_EQ("data", std::string(content.begin(), content.end()));

    const std::string other = path("other.bin");
    // The overload that takes a path also replaces the stored one.
    ASSERT_TRUE(stream.open(other, kxIoDevice::Write, true));
    EXPECT_EQ(other, stream.getFilePath());
}

TEST_F(FileStreamTest, SeekRefusals) {
    const std::string file = path("seek.bin");
    writeFile(file, "0123");
    kxIoDeviceFileStream stream(file, kxIoDevice::Read, true);
    ASSERT_TRUE(stream.seek(2, kxIoDeviceRandomAccess::FromBegin));
    // From position 2, going back 3 would end at -1. The refusal must leave the position at 2.
    EXPECT_FALSE(stream.seek(-3, kxIoDeviceRandomAccess::FromCurrent));
    EXPECT_EQ(2, stream.getCurrentPos());
    EXPECT_EQ("Fail to seek in file " + file + ": Invalid argument", stream.getDeviceErrorMsg());
    // With the old error gone, the next message can be tied to the next call.
    stream.clearDeviceError();
    // The cast makes an origin that the class does not accept; it must be reported by number and
    // not be taken for one of the valid origins.
    EXPECT_FALSE(stream.seek(0, static_cast<kxIoDeviceRandomAccess::SeekStart>(3)));
    EXPECT_EQ("Fail to seek in file " + file + ": invalid seek origin 3", stream.getDeviceErrorMsg());

    // Past the end is allowed: reads then give nothing.
    stream.clearDeviceError();
    ASSERT_TRUE(stream.seek(10, kxIoDeviceRandomAccess::FromBegin));
    EXPECT_TRUE(stream.atEnd());
    char c = 0;
    EXPECT_EQ(0u, stream.readBytes(&c, 1));
    EXPECT_TRUE(stream.good());
}

TEST_F(FileStreamTest, LoadFullFileContentRestoresPosition) {
    const std::string file = path("load.bin");
    // The payload holds zero bytes and the other byte values too, so a load that stops at a zero
    // or alters some byte is noticed.
    std::string payload(100000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 13);
    }
    writeFile(file, payload);
    kxIoDeviceFileStream stream(file, kxIoDevice::Read, true);
    // The load must return the file from byte 0 although the position is 777, and then put the
    // position back.
    ASSERT_TRUE(stream.seek(777, kxIoDeviceRandomAccess::FromBegin));
    std::vector<char> content;
    EXPECT_TRUE(stream.loadFullFileContent(content));
    EXPECT_EQ(payload, std::string(content.begin(), content.end()));
    EXPECT_EQ(777, stream.getCurrentPos());

    const std::string empty = path("empty.bin");
    writeFile(empty, "");
    kxIoDeviceFileStream emptyStream(empty, kxIoDevice::Read, true);
    EXPECT_TRUE(emptyStream.atEnd());
    // Old content in the vector shows that loading an empty file clears it instead of leaving the
    // three characters.
    content.assign(3, 'x');
    EXPECT_TRUE(emptyStream.loadFullFileContent(content));
    EXPECT_TRUE(content.empty());
}

TEST_F(FileStreamTest, WriteBackBetweenFiles) {
    const std::string source = path("source.bin");
    const std::string target = path("target.bin");
    // The size is three bytes over a whole number of mebibytes, so a copy in blocks of such a size
    // ends with a partial one. The pattern repeats every 253 bytes, which divides no power of two,
    // so a block repeated or put in the wrong place changes the content.
    std::string payload(9 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i % 253);
    }
    writeFile(source, payload);
    kxIoDeviceFileStream in(source, kxIoDevice::Read, true);
    kxIoDeviceFileStream out(target, kxIoDevice::Write, true);
    size_t copied = 0;
    EXPECT_TRUE(in.writeBackToDevice(out, &copied));
    EXPECT_EQ(payload.size(), copied);
    // Closing comes before the comparison so that the bytes written are in the file when it is
    // read back.
    EXPECT_TRUE(out.close());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
    EXPECT_TRUE(readFile(target) == payload);
}

TEST_F(FileStreamTest, PipeEndIsFoundByReading) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    // Three bytes fit into the pipe's buffer, so this write does not block although nobody is
    // reading yet. The write end is then closed, because a reader would otherwise wait for more
    // data instead of meeting the end.
    ASSERT_EQ(3, ::write(fds[1], "abc", 3));
    ::close(fds[1]);
    const std::string pipePath = "/proc/self/fd/" + std::to_string(fds[0]);
    // Opening through /proc gives the stream its own descriptor on the same pipe. It must happen
    // before the original read end is closed, since the path disappears with that descriptor.
    kxIoDeviceFileStream in(pipePath, kxIoDevice::Read, true);
    ::close(fds[0]);
    ASSERT_TRUE(in.isOpen()) << in.getDeviceErrorMsg();
    EXPECT_FALSE(in.atEnd());
    std::vector<char> target;
    kx::kxIoDeviceByteContainer<std::vector<char>> sink(target);
    // The copy has to go on until a read returns nothing, as a pipe has no size to ask for.
    size_t copied = 0;
    EXPECT_TRUE(in.writeBackToDevice(sink, &copied));
    EXPECT_EQ(3u, copied);
    EXPECT_EQ("abc", std::string(target.begin(), target.end()));
    EXPECT_TRUE(in.atEnd());
}

TEST_F(FileStreamTest, LargeOffsets) {
    const std::string file = path("sparse.bin");
    kxIoDeviceFileStream stream(file, kxIoDevice::ReadWrite, true);
    ASSERT_TRUE(stream.isOpen());
    const int64_t far = int64_t(5) << 30;  // 5 GiB, past any 32-bit offset
    // Seeking there does not enlarge the file; the one-byte write does, and leaves a hole before
    // it on file systems that support sparse files.
    ASSERT_TRUE(stream.seek(far, kxIoDeviceRandomAccess::FromBegin));
    if (stream.writeBytes("Z", 1) != 1) {
        // Only a file system without room for such a file excuses the failure of the write under test.
        const std::string message = stream.getDeviceErrorMsg();
        for (int excuse : {EFBIG, ENOSPC}) {
            const std::string reason = std::strerror(excuse);
            // The system's reason is expected at the end of the message. The length test comes
            // first because the subtraction would otherwise wrap around and compare() would throw.
            if (message.size() >= reason.size() &&
                message.compare(message.size() - reason.size(), reason.size(), reason) == 0) {
                GTEST_SKIP() << "file system refuses a 5 GiB file: " << message;
            }
        }
        FAIL() << "write at 5 GiB failed: " << message;
    }
    // The end lies one byte past the offset written, at 5368709121, which a position kept in 32
    // bits could not return.
    ASSERT_TRUE(stream.seek(0, kxIoDeviceRandomAccess::FromEnd));
    EXPECT_EQ(far + 1, stream.getCurrentPos());
    ASSERT_TRUE(stream.seek(-1, kxIoDeviceRandomAccess::FromEnd));
    char c = 0;
    EXPECT_EQ(1u, stream.readBytes(&c, 1));
    EXPECT_EQ('Z', c);
    EXPECT_TRUE(stream.atEnd());
}

}  // namespace
