// The geometry pack: the writer's bytes against layouts appended field by field here and against a
// Python reader of the byte table with md5sum and sha256sum; the reader over packs appended here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from40to41/GeometryPackReader.h"
#include "migration/shared/GeometryPackWriter.h"

namespace fs = std::filesystem;
using tq::migration::ferrygate::GeometryPackReader;
using tq::migration::shared::GeometryPackWriter;

namespace {

using Bytes = std::string;

// Low byte first whatever the byte order of the host: 77 becomes 4d 00 00 00. The sizes in the
// expected layouts are therefore built without any code of the writer under test.
void appendU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// Eight bytes: version, then key size. Both are parameters so that the tests can also build
// headers the reader must turn down or treat specially, such as version 3, key size 0 or a key
// size near 4 GiB.
Bytes packHeader(uint32_t version, uint32_t keySize) {
    Bytes out;
    appendU32(out, version);
    appendU32(out, keySize);
    return out;
}
// A record with the given digest bytes (the reader does not check them).
Bytes record(const Bytes& key, const Bytes& data, uint32_t rawSize, char md5Fill = 'm', char shaFill = 's') {
    // Layout: key, data size, raw size, 16 digest bytes, 32 digest bytes, data. The data size
    // comes from the data itself, while the raw size is whatever the caller passes, so "first" can
    // carry a raw size of 11. With a 16-byte key, 72 bytes precede the data.
    Bytes out = key;
    appendU32(out, static_cast<uint32_t>(data.size()));
    appendU32(out, rawSize);
    out += Bytes(16, md5Fill);
    out += Bytes(32, shaFill);
    return out + data;
}
kx::kxByteArrayLowFootprint keyOf(const Bytes& bytes) { return kx::kxByteArrayLowFootprint(bytes); }
std::string hexOf(const Bytes& bytes) { return kx::hex::encode(bytes.data(), bytes.size()); }
// EXPECT and not ASSERT, because a gtest ASSERT needs a function returning void. On bad hex the
// test is marked failed but carries on with whatever was decoded.
Bytes fromHex(const std::string& text) {
    Bytes bytes;
    EXPECT_TRUE(kx::hex::decode(text, bytes));
    return bytes;
}

// A file that cannot be opened reads as an empty string, which is why the golden test first
// asserts that its file is not empty.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The stream is a temporary, so it is flushed and closed at the end of this statement, and the
// file can be read by another process once the function returns.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A memory device that fails every write once armed, after `allowed` more bytes.
class FailingDevice : public kx::kxIoDeviceByteContainer<std::string> {
public:
    explicit FailingDevice(std::string& bytes, size_t allowed)
        : kxIoDeviceByteContainer(bytes), mLeft(allowed) {}
    // A write that crosses the limit is cut short rather than dropped: with 1 byte left, writing
    // "abc" stores "a", returns 1 and sets the error. Later non-empty writes store nothing and set
    // it again, so the final size of the container equals the limit exactly.
    size_t writeBytes(const char* data, size_t size) override {
        const size_t n = std::min(size, mLeft);
        mLeft -= n;
        // With nothing left the base class is not called at all; the error alone reports the
        // refusal.
        const size_t put = n == 0 ? 0 : kxIoDeviceByteContainer::writeBytes(data, n);
        if (put < size) setDeviceError("disk full");
        return put;
    }

private:
    size_t mLeft;
};

// Sixteen bytes, none of them zero, so this key cannot be taken for the all-zero key that ends a
// pack.
const Bytes kKey16 = "0123456789abcdef";

}  // namespace

TEST(GeometryPackWriter, EmptyPackAndOneRecordByteForByte) {
    Bytes empty;
    {
        kx::kxIoDeviceByteContainer<std::string> device(empty);
        GeometryPackWriter writer;
        ASSERT_TRUE(writer.start(16, &device));
        ASSERT_TRUE(writer.finish());
    }
    // The length is passed explicitly because the literal holds NUL bytes and would otherwise stop
    // after the first byte. 0x10 is the key size 16, and the end record is just a zero key with no
    // sizes or digests after it.
    EXPECT_EQ(empty, Bytes("\x04\0\0\0\x10\0\0\0", 8) + Bytes(16, '\0'));
    EXPECT_EQ(empty.size(), 24u);

    Bytes one;
    {
        kx::kxIoDeviceByteContainer<std::string> device(one);
        GeometryPackWriter writer;
        ASSERT_TRUE(writer.start(16, &device));
        ASSERT_TRUE(writer.addGeometry("abc", 3, 77, keyOf(kKey16)));
        ASSERT_TRUE(writer.finish());
    }
    // 75 is one record: 16 key, 4 data size, 4 raw size, 16 md5, 32 sha256 and 3 data bytes. The
    // other 24 are the pack header and the end record, as in the empty pack.
    ASSERT_EQ(one.size(), 24u + 75u);
    // The digests of "abc" as published for both algorithms.
    const Bytes md5 = fromHex("900150983cd24fb0d6963f7d28e17f72");
    const Bytes sha = fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 0x4d is the raw size 77, stored as the caller gave it although the data has 3 bytes. Both
    // digests cover the data bytes alone, not the key or the sizes.
    Bytes expected = packHeader(4, 16) + kKey16 + Bytes("\x03\0\0\0", 4) + Bytes("\x4d\0\0\0", 4) + md5 +
                     sha + "abc" + Bytes(16, '\0');
    EXPECT_EQ(hexOf(one), hexOf(expected));
}

// Every refusal must leave the output as it was, since a partly written record would shift
// whatever a reader finds after it.
TEST(GeometryPackWriter, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        uint32_t size;
        Bytes key;
        bool deviceInError;
        size_t md5Size, shaSize;  // for addGeometryWithHashes
    };
    // Each row departs from a valid call in one respect, so a refusal can be put down to that
    // respect. A valid call here has size 3, a 16-byte key that is not all zero, a working device
    // and digests of 16 and 32 bytes.
    const Case cases[] = {
        {"size 0", 0, kKey16, false, 16, 32},
        {"key of 15 bytes", 3, kKey16.substr(1), false, 16, 32},
        {"key of 17 bytes", 3, kKey16 + "x", false, 16, 32},
        {"all-zero key, read back as the end record", 3, Bytes(16, '\0'), false, 16, 32},
        {"device in error", 3, kKey16, true, 16, 32},
        {"md5 of 15 bytes", 3, kKey16, false, 15, 32},
        {"sha256 of 31 bytes", 3, kKey16, false, 16, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool withHashes : {false, true}) {
            // addGeometry takes no digests, so the two rows with a wrong digest length run through
            // addGeometryWithHashes alone. The other five rows run through both methods, which
            // makes 12 refused calls.
            if (!withHashes && (c.md5Size != 16 || c.shaSize != 32)) continue;
            Bytes bytes;
            kx::kxIoDeviceByteContainer<std::string> device(bytes);
            GeometryPackWriter writer;
            ASSERT_TRUE(writer.start(16, &device));
            // Taken after start, so the comparison below leaves out whatever start itself wrote.
            const Bytes before = bytes;
            // The error is set after start because start refuses a device that is already in
            // error, as the end of this test checks.
            if (c.deviceInError) device.setDeviceError("broken");
            const bool added = withHashes ? writer.addGeometryWithHashes("abc", c.size, 3, keyOf(c.key),
                                                                         std::vector<char>(c.md5Size),
                                                                         std::vector<char>(c.shaSize))
                                          : writer.addGeometry("abc", c.size, 3, keyOf(c.key));
            EXPECT_FALSE(added);
            EXPECT_EQ(bytes, before);
        }
    }

    // A device already in error: start writes nothing either.
    Bytes bytes;
    kx::kxIoDeviceByteContainer<std::string> device(bytes);
    device.setDeviceError("broken");
    GeometryPackWriter writer;
    EXPECT_FALSE(writer.start(16, &device));
    EXPECT_TRUE(bytes.empty());
}

TEST(GeometryPackWriter, KeySizeZeroAndDeviceFailures) {
    // Key size 0: finish writes nothing, and a reader sees an empty pack.
    Bytes bytes;
    {
        kx::kxIoDeviceByteContainer<std::string> device(bytes);
        GeometryPackWriter writer;
        ASSERT_TRUE(writer.start(0, &device));
        // An empty key does match the declared size of 0, and is refused all the same.
        EXPECT_FALSE(writer.addGeometry("abc", 3, 3, kx::kxByteArrayLowFootprint()));
        ASSERT_TRUE(writer.finish());
    }
    // The end record is one key long, so with key size 0 it would have no bytes: the pack is the
    // 8-byte header alone.
    EXPECT_EQ(bytes, packHeader(4, 0));
    kx::kxIoDeviceByteContainerReadOnly in(bytes.data(), bytes.size());
    GeometryPackReader reader;
    ASSERT_TRUE(reader.open(&in));
    // A false result has two meanings, and isFinished tells them apart: true for a regular end of
    // the pack, false for a read that failed.
    EXPECT_FALSE(reader.readNextHeader());
    EXPECT_TRUE(reader.isFinished());

    // A device that fails inside the data or the end record: the call says so.
    for (const size_t allowed : {size_t(8 + 16 + 56 + 1), size_t(8 + 16 + 56 + 3 + 5)}) {
        SCOPED_TRACE(allowed);
        Bytes out;
        // The header takes 8 bytes, the key 16, and the sizes and digests 56. A limit of 81 thus
        // fails after 1 byte of "abc", and a limit of 88 lets the whole record through and fails 5
        // bytes into the end record.
        FailingDevice device(out, allowed);
        GeometryPackWriter writer;
        ASSERT_TRUE(writer.start(16, &device));
        const bool added = writer.addGeometry("abc", 3, 3, keyOf(kKey16));
        const bool finished = writer.finish();
        // Either call may be the one that reports the failure, as the place where the device fails
        // differs between the two limits; what must not happen is that both succeed.
        EXPECT_FALSE(added && finished);
        EXPECT_EQ(out.size(), allowed);
    }
}

TEST(GeometryPackWriter, DigestsMatchMd5sumAndSha256sumOfTheDataCutOutByPython) {
    const kxtest::TempFolder tmp("kx_geompack");
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "records");
    std::vector<Bytes> datas = {"abc", Bytes(1, '\0'), Bytes(3 << 20, 'x')};
    // Replaces the 3 MiB of filler with varying bytes (index 0 gives 0x00, index 1 gives 0xBB), so
    // that a chunk lost, repeated or swapped would change the content and the digests.
    for (size_t i = 0; i < datas[2].size(); ++i) datas[2][i] = static_cast<char>((i * 2654435761u) >> 13);
    // The second and third keys are zero except for their last byte. A check for the end record
    // that looked at less than the whole key would stop the pack there.
    std::vector<Bytes> keys = {Bytes(22, 'k'), Bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 22),
                               Bytes(21, '\0') + "\xff"};
    {
        Bytes bytes;
        kx::kxIoDeviceByteContainer<std::string> device(bytes);
        GeometryPackWriter writer;
        ASSERT_TRUE(writer.start(22, &device));
        for (size_t i = 0; i < datas.size(); ++i) {
            // The raw sizes 1000, 1001 and 1002 have nothing to do with the data sizes, so mixing
            // up the two fields would show in the listing.
            ASSERT_TRUE(writer.addGeometry(datas[i].data(), static_cast<uint32_t>(datas[i].size()),
                                           static_cast<uint32_t>(1000 + i), keyOf(keys[i])));
        }
        ASSERT_TRUE(writer.finish());
        writeFile(dir / "high.bin", bytes);
    }
    // The script prints one line per record (index, key, data size, raw size, md5, sha256), then
    // "end", and leaves the data of record i in records/i.data for the checksum tools.
    const std::string listing =
        kxtest::shellOutput("python3 '" KX_MIGRATION_TEST_DIR "/scripts/pack_records.py' '" +
                            (dir / "high.bin").string() + "' '" + (dir / "records").string() + "'");
    std::istringstream lines(listing);
    for (size_t i = 0; i < datas.size(); ++i) {
        SCOPED_TRACE(i);
        size_t n = 0;
        std::string key, md5, sha;
        uint32_t size = 0, raw = 0;
        ASSERT_TRUE(lines >> n >> key >> size >> raw >> md5 >> sha) << listing;
        EXPECT_EQ(n, i);
        EXPECT_EQ(key, hexOf(keys[i]));
        EXPECT_EQ(size, datas[i].size());
        EXPECT_EQ(raw, 1000 + i);
        const std::string file = (dir / "records" / (std::to_string(i) + ".data")).string();
        EXPECT_EQ(readFile(file), datas[i]);
        // md5sum prints the digest before the file name, and 16 bytes are 32 hex digits; the 32
        // bytes of sha256 give 64 below. The tools hash the file cut out by the script, so this
        // also ties the digests to the right range of the pack.
        EXPECT_EQ(md5, kxtest::shellOutput("md5sum '" + file + "'").substr(0, 32));
        EXPECT_EQ(sha, kxtest::shellOutput("sha256sum '" + file + "'").substr(0, 64));
    }
    std::string end;
    EXPECT_TRUE(lines >> end);
    EXPECT_EQ(end, "end");
}

// What one reader case does after open, step by step, and what it must see.
TEST(GeometryPackReader, Cases) {
    // HeaderFails and HeaderEnds both expect false from readNextHeader and differ in isFinished.
    // Skip is readData with a null target, which passes over the data without storing it.
    enum Step { Header, HeaderFails, HeaderEnds, Data, DataFails, Skip, SkipFails };
    struct Case {
        const char* name;
        Bytes bytes;
        bool opens;
        std::vector<Step> steps;
        std::vector<std::string> log;  // every line, in order
    };
    const Bytes rec1 = record(kKey16, "first", 11);
    // Fifteen zero bytes and a 1: an ordinary record whose key comes close to the end record. Its
    // data is 7 bytes long against 5 in the first, so a reader that kept the previous size would
    // go wrong.
    const Bytes rec2 = record(Bytes(15, '\0') + "\x01", "second!", 22);
    const Bytes end16(16, '\0');
    // Cut packs are made by shortening valid ones. 16 + 30 keeps the key and 30 of the 56 bytes
    // that follow it; rec1 less 2 bytes keeps "fir" while 5 bytes are declared. A header can still
    // be read in that second case, and the failure comes when the data is read or when the next
    // readNextHeader tries to pass over it.
    const Case cases[] = {
        {"version 3", packHeader(3, 16) + end16, false, {}, {"WARNING:Invalid pack file version"}},
        {"empty file", "", false, {}, {"WARNING:Invalid pack file version"}},
        {"version only", Bytes("\x04\0\0\0", 4), false, {}, {"WARNING:Fail to read sourcemodeluid size"}},
        {"end record only", packHeader(4, 16) + end16, true, {HeaderEnds, HeaderEnds}, {}},
        {"key size 0", packHeader(4, 0), true, {HeaderEnds}, {}},
        {"two records read",
         packHeader(4, 16) + rec1 + rec2 + end16,
         true,
         {Header, Data, Header, Data, HeaderEnds},
         {}},
        {"data left unread is skipped",
         packHeader(4, 16) + rec1 + rec2 + end16,
         true,
         {Header, Header, Skip, HeaderEnds},
         {}},
        {"data read twice",
         packHeader(4, 16) + rec1 + end16,
         true,
         {Header, Data, DataFails, HeaderEnds},
         {}},
        {"skip after read", packHeader(4, 16) + rec1 + end16, true, {Header, Data, SkipFails}, {}},
        {"no end record", packHeader(4, 16) + rec1, true, {Header, Data, HeaderFails}, {}},
        {"cut inside a key",
         packHeader(4, 16) + rec1 + kKey16.substr(0, 7),
         true,
         {Header, Data, HeaderFails},
         {}},
        {"cut inside a record header", packHeader(4, 16) + rec1.substr(0, 16 + 30), true, {HeaderFails}, {}},
        {"cut inside the data, read",
         packHeader(4, 16) + rec1.substr(0, rec1.size() - 2),
         true,
         {Header, DataFails},
         {"CRITICAL:GeometryPackReader fail to read data"}},
        {"cut inside the data, skipped",
         packHeader(4, 16) + rec1.substr(0, rec1.size() - 2),
         true,
         {Header, HeaderFails},
         {"CRITICAL:GeometryPackReader fail to skip data"}},
        {"data size 0 is no record: nothing to read, and the pack stops there",
         packHeader(4, 16) + record(kKey16, "", 0) + end16,
         true,
         {Header, DataFails, HeaderFails},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::LogCapture log;
        kx::kxIoDeviceByteContainerReadOnly device(c.bytes.data(), c.bytes.size());
        GeometryPackReader reader;
        ASSERT_EQ(reader.open(&device), c.opens);
        std::vector<char> data;
        // Counts the headers read so far, and so selects what a Data step expects: "first" and 11
        // after one, "second!" and 22 after two. A case with a third readable record would need
        // this extended.
        int records = 0;
        for (const Step step : c.steps) {
            switch (step) {
                case Header:
                    ASSERT_TRUE(reader.readNextHeader());
                    // The fill bytes that record() puts in by default, handed back unchanged.
                    EXPECT_EQ(reader.getMd5(), std::vector<char>(16, 'm'));
                    EXPECT_EQ(reader.getSha256(), std::vector<char>(32, 's'));
                    ++records;
                    break;
                case HeaderFails:
                    EXPECT_FALSE(reader.readNextHeader());
                    EXPECT_FALSE(reader.isFinished());
                    break;
                case HeaderEnds:
                    EXPECT_FALSE(reader.readNextHeader());
                    EXPECT_TRUE(reader.isFinished());
                    EXPECT_EQ(reader.getKeySize(), 0u);  // reset
                    break;
                case Data:
                    ASSERT_TRUE(reader.readData(&data));
                    EXPECT_EQ(Bytes(data.begin(), data.end()), records == 1 ? "first" : "second!");
                    EXPECT_EQ(reader.getRawSize(), records == 1 ? 11u : 22u);
                    // Key and raw size still belong to the current record after its data has been
                    // read; the golden test relies on this when it copies records.
                    EXPECT_EQ(reader.getKey(), keyOf(records == 1 ? kKey16 : Bytes(15, '\0') + "\x01"));
                    break;
                case DataFails:
                    EXPECT_FALSE(reader.readData(&data));
                    break;
                case Skip:
                    ASSERT_TRUE(reader.readData(nullptr));
                    break;
                case SkipFails:
                    EXPECT_FALSE(reader.readData(nullptr));
                    break;
            }
        }
        // Cases with an empty list also check that nothing was logged: running into the end of the
        // file between or inside headers is silent, while data cut short gives a CRITICAL line.
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST(GeometryPackReader, OwnedFileIsReleasedAtTheEndAndCopyDataCopiesInChunks) {
    const kxtest::TempFolder tmp("kx_geompack_r");
    const fs::path dir = tmp.path();
    const Bytes data(1000, 'q');
    // The raw size of 5 differs from the 1000 data bytes, so the copy below shows that copyData
    // goes by the data size.
    writeFile(dir / "high.bin", packHeader(4, 16) + record(kKey16, data, 5) + Bytes(16, '\0'));
    {
        kxtest::LogCapture log;
        GeometryPackReader reader;
        EXPECT_FALSE(reader.openFileUtf8((dir / "missing.bin").string()));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "WARNING:Fail to open file " + (dir / "missing.bin").string());

        // The same reader is used again after a failed open, which must not leave it unusable.
        ASSERT_TRUE(reader.openFileUtf8((dir / "high.bin").string()));
        ASSERT_TRUE(reader.readNextHeader());
        Bytes copied;
        kx::kxIoDeviceByteContainer<std::string> out(copied);
        std::vector<char> buffer;
        // 1000 bytes in chunks of 64 are 15 full chunks and a last one of 40. The buffer is still
        // 64 long afterwards, so it must not be taken for the data of the last chunk.
        ASSERT_TRUE(reader.copyData(&out, &buffer, 64));
        EXPECT_EQ(copied, data);
        EXPECT_EQ(buffer.size(), 64u);
        EXPECT_FALSE(reader.readNextHeader());
        EXPECT_TRUE(reader.isFinished());
        // The file device was released: the open descriptors of this process no longer name it.
        const std::string fds = kxtest::shellOutput("ls -l /proc/" + std::to_string(::getpid()) + "/fd");
        // The reader is still in scope here, so it was reaching the end record that closed the
        // file, not the destructor. The listing names the process id because ls runs in a process
        // of its own, where /proc/self would show the wrong descriptors.
        EXPECT_EQ(fds.find((dir / "high.bin").string()), std::string::npos);
        // Reading on after the end touches nothing.
        EXPECT_FALSE(reader.readNextHeader());

        // A chunk size of 0 fails on its first read.
        kx::kxIoDeviceFileStream file((dir / "high.bin").string(), kx::kxIoDevice::Read, true);
        // A finished reader can be opened again, this time on a device that the test owns.
        ASSERT_TRUE(reader.open(&file));
        ASSERT_TRUE(reader.readNextHeader());
        // Drops the warning about the missing file, so that the comparison below sees just the
        // line from copyData.
        log.clear();
        EXPECT_FALSE(reader.copyData(&out, nullptr, 0));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"CRITICAL:GeometryPackReader fail to read data"});
    }
}

TEST(GeometryPackReader, HugeDeclaredSizesFailHoldingOnlyTheBytesThatArrived) {
    // A key size and a data size near 4 GiB over a few bytes: the reads fail at the end of the file
    // without their allocation.
    const Bytes hugeKey = packHeader(4, 0xFFFFFFF0u) + Bytes(100, 'k');
    Bytes hugeData = packHeader(4, 16) + kKey16;
    appendU32(hugeData, 0xFFFFFFF0u);
    appendU32(hugeData, 1);
    // The 48 bytes stand in for the two digests, 16 + 32, which completes the record header. Only
    // 100 bytes then follow a declared data size of 4294967280.
    hugeData += Bytes(48, 'd') + Bytes(100, 'x');
    // The cast gives both list elements the type const Bytes*; hugeData is not const, and the list
    // needs a single type.
    for (const Bytes* bytes : {&hugeKey, static_cast<const Bytes*>(&hugeData)}) {
        // Runs in a child process so that the memory growth measured belongs to this one read. The
        // exit code names the step that went wrong: 1 open, 2 the huge key, 3 the header before
        // the huge data, 4 the data read; 0 is a pass.
        const kxtest::ChildRun run = kxtest::runInChild([&]() {
            kx::kxIoDeviceByteContainerReadOnly device(bytes->data(), bytes->size());
            GeometryPackReader reader;
            if (!reader.open(&device)) return 1;
            // The oversized key must count as a failed read and not as the end of the pack, hence
            // the check of isFinished.
            if (bytes == &hugeKey) return !reader.readNextHeader() && !reader.isFinished() ? 0 : 2;
            std::vector<char> data;
            if (!reader.readNextHeader()) return 3;
            // The capacity is checked as well as the result, because a vector shrunk after a
            // failed read could still hold a large block.
            return !reader.readData(&data) && data.capacity() < (8u << 20) ? 0 : 4;
        });
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.exitCode, 0);
        // The limit is 32 MiB in kB, far below the nearly 4 GiB that an allocation of the declared
        // size would touch.
        EXPECT_LT(run.growthKb(), 32u * 1024u);
    }
}

TEST(GeometryPackGolden, TwoRecordPackOfTheFixtureProgram) {
    const kxtest::TempFolder tmp("kx_geompack_g");
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "records");
    const Bytes golden = readFile(fs::path(KX_MIGRATION_TEST_DIR) / "golden/v40/high.bin");
    ASSERT_FALSE(golden.empty());

    // The fixture program still writes it.
    ASSERT_EQ(0, std::system(("'" KX_MIGRATION_FIXTURE_PACK "' meshes '" + (dir / "high.bin").string() +
                              "' xyz32 2 > /dev/null")
                                 .c_str()));
    // Compared as hex so that a mismatch prints readable text. From here on the test works on the
    // golden bytes and not on the new output.
    EXPECT_EQ(hexOf(readFile(dir / "high.bin")), hexOf(golden));

    // The Python reader, md5sum, sha256sum and the brotli tool on its records.
    writeFile(dir / "golden.bin", golden);
    const std::string listing =
        kxtest::shellOutput("python3 '" KX_MIGRATION_TEST_DIR "/scripts/pack_records.py' '" +
                            (dir / "golden.bin").string() + "' '" + (dir / "records").string() + "'");
    std::istringstream lines(listing);
    struct Seen {
        std::string key, md5, sha;
        uint32_t size = 0, raw = 0;
        Bytes data;
    };
    std::vector<Seen> seen;
    std::string first;
    // If the listing breaks off, the extraction fails and first keeps its earlier value, so the
    // assertion on "end" after the loop tells a complete listing from a cut one.
    while (lines >> first && first != "end") {
        Seen s;
        lines >> s.key >> s.size >> s.raw >> s.md5 >> s.sha;
        const std::string file = (dir / "records" / (first + ".data")).string();
        s.data = readFile(file);
        EXPECT_EQ(s.md5, kxtest::shellOutput("md5sum '" + file + "'").substr(0, 32));
        EXPECT_EQ(s.sha, kxtest::shellOutput("sha256sum '" + file + "'").substr(0, 64));
        const Bytes plain = kxtest::shellOutput("brotli -dc '" + file + "'");
        // The stored data is a brotli stream. The data size and the digests describe the
        // compressed bytes, while the raw size is the length after decompression.
        EXPECT_EQ(plain.size(), s.raw);
        EXPECT_EQ(plain.substr(0, 8), Bytes("ZQSO\x01\0\0\0", 8));
        seen.push_back(s);
    }
    ASSERT_EQ(first, "end") << listing;
    ASSERT_EQ(seen.size(), 2u);

    // The reader gives the same; the writer given the same records writes the same bytes.
    kx::kxIoDeviceByteContainerReadOnly in(golden.data(), golden.size());
    GeometryPackReader reader;
    ASSERT_TRUE(reader.open(&in));
    Bytes rewritten;
    kx::kxIoDeviceByteContainer<std::string> out(rewritten);
    GeometryPackWriter writer;
    // The key size has to be taken now: the reader resets it to 0 once it meets the end record.
    ASSERT_TRUE(writer.start(reader.getKeySize(), &out));
    std::vector<char> data;
    for (const Seen& s : seen) {
        ASSERT_TRUE(reader.readNextHeader());
        EXPECT_EQ(hexOf(Bytes(reader.getKey().toStringView())), s.key);
        EXPECT_EQ(hexOf(Bytes(reader.getMd5().begin(), reader.getMd5().end())), s.md5);
        EXPECT_EQ(hexOf(Bytes(reader.getSha256().begin(), reader.getSha256().end())), s.sha);
        EXPECT_EQ(reader.getRawSize(), s.raw);
        ASSERT_TRUE(reader.readData(&data));
        EXPECT_EQ(Bytes(data.begin(), data.end()), s.data);
        // addGeometry computes the digests anew from the data instead of taking those just read,
        // so the final comparison of bytes covers them too. The call must come before the next
        // readNextHeader, while key and raw size still belong to this record.
        ASSERT_TRUE(
            writer.addGeometry(data.data(), uint32_t(data.size()), reader.getRawSize(), reader.getKey()));
    }
    EXPECT_FALSE(reader.readNextHeader());
    EXPECT_TRUE(reader.isFinished());
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(hexOf(rewritten), hexOf(golden));
}
