/*
 * Tests the callback through which libzip reads, writes and measures a kxIoDevice. Some tests go
 * through a real source and libzip's zip_source functions; others call the callback directly on a
 * hand-built record, which allows malformed arguments and unknown commands. Both routes share one
 * device and one error list, where messages pile up, so most checks look at the last one. The
 * record takes its settings from the fixture at its first use and has to be freed before another
 * device is put in.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxDeviceZipSource.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace kx::zip::impl;
using kx::kxIoDevice;

// Calls the callback of a source made over a device, as libzip would.
class SourceTest : public ::testing::Test {
protected:
    // Sets the holder as well, so direct calls work on the same device as the source. The size and
    // cancel arguments reach the source alone; the record takes its own from mSize and mCancel.
    void make(std::shared_ptr<kxIoDevice> device, int64_t size = -1,
              const kx::kxCancelInterfaceReadOnly* cancel = nullptr) {
        holder = device;
        source = createDeviceZipSource(device, errors, cancel, size);
        ASSERT_NE(nullptr, source);
        // The record is the user data handed to zip_source_function_create; reach it through a probe
        // of the callback: ZIP_SOURCE_SUPPORTS is harmless.
    }
    // A test that frees its source early has to set the pointer to null, or it would be freed
    // twice here.
    void TearDown() override {
        if (source != nullptr) zip_source_free(source);
    }
    // Runs a command through libzip's public layer where one exists, else straight.
    zip_int64_t call(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return deviceZipSourceCallback(record(), data, length, command);
    }
    // Built at the first direct call and then kept. Whatever it copies, the holder, mCancel and
    // mSize, must be set before that call; later changes have no effect until freeRecord.
    DeviceZipSource* record() {
        if (mRecord == nullptr) {
            // Build a twin record over the same device for direct calls.
            mRecord = new DeviceZipSource();
            mRecord->errors = &errors;
            mRecord->device = holder;
            // Both casts give null when the device lacks the ability, and the commands offered
            // differ accordingly.
            mRecord->randomAccess = dynamic_cast<kx::kxIoDeviceRandomAccess*>(holder.get());
            mRecord->file = dynamic_cast<kx::kxIoDeviceFileStream*>(holder.get());
            mRecord->cancel = mCancel;
            mRecord->size = mSize;
        }
        return mRecord;
    }
    // Release goes through the callback's own FREE command, so these tests exercise it too. The
    // pointer is then cleared, and the next call builds a new record.
    void freeRecord() {
        if (mRecord != nullptr) deviceZipSourceCallback(mRecord, nullptr, 0, ZIP_SOURCE_FREE);
        mRecord = nullptr;
    }
    // Runs before the members are destroyed, which matters because the record points at the error
    // list.
    ~SourceTest() override { freeRecord(); }

    ErrorList errors;
    std::shared_ptr<kxIoDevice> holder;
    zip_source_t* source = nullptr;
    DeviceZipSource* mRecord = nullptr;
    const kx::kxCancelInterfaceReadOnly* mCancel = nullptr;
    int64_t mSize = -1;
};

class WriteOnly : public kxIoDevice {
public:
    WriteOnly() : kxIoDevice(Write) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override { return size > 2 ? 2 : size; }
    bool atEnd() const override { return true; }
};

// A stream without random access over a text.
class Stream : public kxIoDevice {
public:
    explicit Stream(std::string text, DataWay way = Read) : kxIoDevice(way), mText(std::move(text)) {}
    size_t readBytes(char* data, size_t size) override {
        // Limits the copy to what is left, so the position cannot pass the end and the subtraction
        // cannot wrap.
        const size_t n = std::min(size, mText.size() - mPos);
        std::memcpy(data, mText.data() + mPos, n);
        mPos += n;
        return n;
    }
    // Takes half of what is offered, so a write of 4 reports 2 and is a short write.
    size_t writeBytes(const char*, size_t size) override { return size / 2; }
    bool atEnd() const override { return mPos >= mText.size(); }

private:
    std::string mText;
    size_t mPos = 0;
};

// Never delivers, never ends, never fails.
class Stuck : public kxIoDevice {
public:
    Stuck() : kxIoDevice(Read) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return false; }
};

// A device that can be read is accepted, with or without writing; one that can just be written
// gives null and a message. The two sources made here belong to no archive, so the test frees them
// itself.
TEST_F(SourceTest, DataWaysAtCreation) {
    EXPECT_EQ(nullptr, createDeviceZipSource(std::make_shared<WriteOnly>(), errors, nullptr, -1));
    EXPECT_EQ((ErrorList{"kxIoDevice should be in R or RW mode"}), errors);
    errors.clear();
    zip_source_t* a = createDeviceZipSource(std::make_shared<Stream>("x"), errors, nullptr, -1);
    zip_source_t* b =
        createDeviceZipSource(std::make_shared<Stream>("x", kxIoDevice::ReadWrite), errors, nullptr, -1);
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    zip_source_free(a);
    zip_source_free(b);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SourceTest, SizesAndStat) {
    std::vector<char> bytes(1000, 'a');
    auto memory = std::make_shared<kx::kxIoDeviceByteContainerReadOnly>(bytes);
    make(memory);
    zip_stat_t stat;
    ASSERT_EQ(0, zip_source_stat(source, &stat));
    EXPECT_TRUE(stat.valid & ZIP_STAT_SIZE);
    EXPECT_EQ(1000u, stat.size);

    // make() overwrites the pointer without freeing it, so the old source goes first.
    zip_source_free(source);
    source = nullptr;
    std::vector<char> none;
    make(std::make_shared<kx::kxIoDeviceByteContainerReadOnly>(none));
    ASSERT_EQ(0, zip_source_stat(source, &stat));
    // An empty container leaves its size unmarked instead of claiming 0, just like the stream
    // below, whose length cannot be known.
    EXPECT_FALSE(stat.valid & ZIP_STAT_SIZE);

    zip_source_free(source);
    source = nullptr;
    make(std::make_shared<Stream>("abc"));
    ASSERT_EQ(0, zip_source_stat(source, &stat));
    EXPECT_FALSE(stat.valid & ZIP_STAT_SIZE);

    // Four bytes cannot hold a zip_stat_t, so the command fails instead of writing past the
    // buffer. This is the first direct call in the test, so the record is built over the stream.
    char small[4];
    EXPECT_EQ(-1, call(small, sizeof(small), ZIP_SOURCE_STAT));
    EXPECT_EQ(0u, errors.back().find("Fail to extract zip_stat_t : "));
    EXPECT_EQ(-1, call(nullptr, 0, ZIP_SOURCE_STAT));
    EXPECT_EQ("Fail to extract zip_stat_t : No error", errors.back());
}

TEST_F(SourceTest, ClosedFileIsOpenedMeasuredAndClosed) {
    const kxtest::TempFolder tmp("kxzip");
    const std::string path = tmp.path("source.txt");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("hello world", f);
    std::fclose(f);
    auto file = std::make_shared<kx::kxIoDeviceFileStream>();
    // The path is set but the file stays closed, so the source has to open it on demand.
    file->setFilePath(path);
    make(file);
    EXPECT_EQ(0xffff, call(nullptr, 0, ZIP_SOURCE_SUPPORTS));
    ASSERT_EQ(0, zip_source_open(source));
    EXPECT_TRUE(file->isOpen());
    zip_stat_t stat;
    ASSERT_EQ(0, zip_source_stat(source, &stat));
    // The size was not given; it is the 11 characters of "hello world", known once the file is
    // open.
    EXPECT_EQ(11u, stat.size);
    char block[5];
    EXPECT_EQ(5, zip_source_read(source, block, 5));
    EXPECT_EQ(0, zip_source_close(source));
    EXPECT_FALSE(file->isOpen());
    // A second open reads from the start again.
    ASSERT_EQ(0, zip_source_open(source));
    EXPECT_EQ(5, zip_source_read(source, block, 5));
    // A position carried over from the first reading would give " worl" here.
    EXPECT_EQ(0, std::memcmp("hello", block, 5));
    zip_source_close(source);

    auto missing = std::make_shared<kx::kxIoDeviceFileStream>();
    missing->setFilePath(path + ".missing");
    // Creating a source over a missing file works; the failure comes with the open. The error list
    // was empty until then, so its first message is this one.
    zip_source_t* other = createDeviceZipSource(missing, errors, nullptr, -1);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(-1, zip_source_open(other));
    EXPECT_EQ(0u, errors.at(0).find("Failed to open file stream: Fail to open file " + path + ".missing"));
    zip_source_free(other);
}

TEST_F(SourceTest, SeekTellWriteAndMasks) {
    std::vector<char> bytes(10, 'x');
    auto memory = std::make_shared<kx::kxIoDeviceByteContainer<std::vector<char>>>(bytes);
    make(memory);
    // In libzip's mask the bit number is the command number. A random-access device open for
    // writing offers commands 0 to 15, which sets 16 bits.
    EXPECT_EQ(0xffff, call(nullptr, 0, ZIP_SOURCE_SUPPORTS));
    // The second value is the whence, and 3 is none of SEEK_SET, SEEK_CUR and SEEK_END, which are
    // 0, 1 and 2.
    zip_source_args_seek_t args{3, 3};
    EXPECT_EQ(-1, call(&args, sizeof(args), ZIP_SOURCE_SEEK));
    EXPECT_EQ("Invalid whence parameter", errors.back());
    args = {4, SEEK_SET};
    // Reading and writing share one position: the write seek to 4 shows in the plain tell, and
    // three bytes written move it to 7.
    EXPECT_EQ(0, call(&args, sizeof(args), ZIP_SOURCE_SEEK_WRITE));
    EXPECT_EQ(4, call(nullptr, 0, ZIP_SOURCE_TELL));
    EXPECT_EQ(3, call(const_cast<char*>("abc"), 3, ZIP_SOURCE_WRITE));
    EXPECT_EQ(7, call(nullptr, 0, ZIP_SOURCE_TELL_WRITE));
    // The length of 2 is smaller than the argument structure, so its fields must not be read.
    EXPECT_EQ(-1, call(&args, 2, ZIP_SOURCE_SEEK));
    EXPECT_EQ(0u, errors.back().find("Fail to extract zip_source_args_seek : "));
    EXPECT_EQ(0, call(nullptr, 0, ZIP_SOURCE_BEGIN_WRITE));
    EXPECT_EQ(0, call(nullptr, 0, ZIP_SOURCE_COMMIT_WRITE));
    EXPECT_EQ(-1, call(nullptr, 0, ZIP_SOURCE_ROLLBACK_WRITE));
    EXPECT_EQ("ZIP_SOURCE_ROLLBACK_WRITE is not implemented", errors.back());
    EXPECT_EQ(-1, call(nullptr, 0, ZIP_SOURCE_REMOVE));
    EXPECT_EQ(0, call(nullptr, 0, ZIP_SOURCE_ACCEPT_EMPTY));
    int codes[2] = {0, 0};
    // The answer is two ints, a libzip code and a system code, so 4 bytes are refused and 8 are
    // filled. Code 20 is libzip's internal error, with no system error beside it.
    EXPECT_EQ(-1, call(codes, 4, ZIP_SOURCE_ERROR));
    EXPECT_EQ(8, call(codes, 8, ZIP_SOURCE_ERROR));
    EXPECT_EQ(20, codes[0]);
    EXPECT_EQ(0, codes[1]);
    // The record holds on to the old device and its casts, so it goes before the holder changes.
    freeRecord();

    holder = std::make_shared<kx::kxIoDeviceByteContainerReadOnly>(bytes);
    // 0x40ff has bits 0 to 7, from open to tell, and bit 14 for the supports query; the write
    // commands are missing.
    EXPECT_EQ(0x40ff, call(nullptr, 0, ZIP_SOURCE_SUPPORTS));
    freeRecord();
    holder = std::make_shared<Stream>("abcd");
    // 0x3f has bits 0 to 5 and so lacks seek and tell, which a stream cannot do.
    EXPECT_EQ(0x3f, call(nullptr, 0, ZIP_SOURCE_SUPPORTS));
    const size_t before = errors.size();
    args = {0, SEEK_SET};
    EXPECT_EQ(-1, call(&args, sizeof(args), ZIP_SOURCE_SEEK));
    EXPECT_EQ(before, errors.size()) << "no message without random access";
    EXPECT_EQ(-1, call(nullptr, 0, ZIP_SOURCE_TELL));
    freeRecord();
    holder = std::make_shared<Stream>("abcd", kxIoDevice::ReadWrite);
    EXPECT_EQ(-1, call(const_cast<char*>("abcd"), 4, ZIP_SOURCE_WRITE)) << "short write";
}

class Always : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override { return true; }
};

TEST_F(SourceTest, CancellationRefusesEverythingButTheRelease) {
    Always cancel;
    // Has to be set before the first direct call, which copies it into the record.
    mCancel = &cancel;
    std::vector<char> bytes(10, 'x');
    auto memory = std::make_shared<kx::kxIoDeviceByteContainerReadOnly>(bytes);
    holder = memory;
    // Even the supports query fails once cancelled. Freeing must still work, or the record and its
    // hold on the device would leak, which the use counts below check.
    for (zip_source_cmd_t command : {ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_TELL,
                                     ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_ACCEPT_EMPTY}) {
        char block[4];
        EXPECT_EQ(-1, call(block, sizeof(block), command)) << command;
    }
    EXPECT_EQ(3, memory.use_count());  // here, the fixture and the record
    freeRecord();
    EXPECT_EQ(2, memory.use_count());
}

TEST_F(SourceTest, UnknownCommandIsLoggedAndStuckDevicesFail) {
    std::vector<kx::kxLog::LogEntry> lines;
    struct Capture : kx::kxLog::Handler {
        std::vector<kx::kxLog::LogEntry>* out;
        void write(const kx::kxLog::LogEntry& entry, bool) override { out->push_back(entry); }
    };
    kx::kxLog* log = kx::kxLog::createInstance(false);
    auto capture = std::make_shared<Capture>();
    // Set before the handler is installed, as a message could arrive at once after that.
    capture->out = &lines;
    log->installHandler(capture);
    holder = std::make_shared<Stream>("abc");
    // 16 is one past the last command in the masks above.
    EXPECT_EQ(-1, call(nullptr, 0, static_cast<zip_source_cmd_t>(16)));
    // The log goes before the checks, so a failing ASSERT cannot leave a handler behind that
    // points at this test's local list.
    kx::kxLog::destroyInstance();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Unhandled libzip command 16", lines[0].mMessage);
    EXPECT_EQ(kx::kxLogCritical, lines[0].mLevel);
    freeRecord();

    // To libzip a read of 0 means the end of the data. Passing on the 0 of a device that is not at
    // its end would cut the entry short without notice, so the callback answers -1.
    holder = std::make_shared<Stuck>();
    char block[8];
    EXPECT_EQ(-1, call(block, sizeof(block), ZIP_SOURCE_READ));
    freeRecord();
    EXPECT_EQ("Source device read returned no data", errors.back());
}

}  // namespace
