/*
 * Builds zip archives with ZipFileBuilder, then judges them from outside with zipinfo, unzip and
 * Python, and from inside with ZipFileReader. A build goes through start, add and finalize;
 * sources are read at finalize, so many failures surface there and not at the add. Reading goes
 * through open, list, openFile and reads on the entry device, which depends on its reader staying
 * open. Builder and reader both keep an error text after a failure, and the tests compare these
 * texts closely, so rewording a message means changing it here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxZipFileBuilder.h"
#include "kxZipFileReader.h"
#include "kxZipFileTools.h"

namespace {

using kx::MimeTypeInfo;
using kx::zip::ZipFileBuilder;
using kx::zip::ZipFileReader;
using Memory = kx::kxIoDeviceByteContainer<std::vector<char>>;

// Collects what the command prints on standard output and leaves standard error alone. The status
// comes from pclose, which gives a wait status and not a plain exit code, so callers compare it
// with 0 for success and read nothing more into it.
std::string run(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), pipe)) > 0) output.append(block, n);
    const int rc = ::pclose(pipe);
    if (status != nullptr) *status = rc;
    return output;
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file,
// so a command or builder started on the next line sees the whole content. An existing file is
// replaced.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The seed is fixed by the caller, so a given size and seed yield the same bytes in each run. Such
// bytes hardly shrink under deflate, which makes them a good stand-alone payload for stored
// entries.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// Entry name to (method, size) as zipinfo lists them.
std::map<std::string, std::pair<std::string, uint64_t>> listing(const std::string& zip) {
    // Keyed by name, so two entries of the same name would fold into one and show up as a smaller
    // count than expected.
    std::map<std::string, std::pair<std::string, uint64_t>> entries;
    std::istringstream lines(run("zipinfo -l " + zip + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string perms, version, os, date, time, name, flags, method;
        uint64_t size = 0, compressed = 0;
        // Entry lines for files begin with '-' or, when zipinfo cannot tell the type, with '?'.
        // The archive header, the totals line and folder entries begin otherwise and are passed
        // over, so a count taken from this map is a count of files.
        if (line.empty() || (line[0] != '-' && line[0] != '?')) continue;
        // The reads follow zipinfo's column order; a line with a missing or non-numeric column
        // fails the chain and is dropped. The name ends at the first blank, so test entries must
        // not have spaces in their names.
        if (fields >> perms >> version >> os >> size >> flags >> compressed >> method >> date >> time >>
            name) {
            entries[name] = {method, size};
        }
    }
    return entries;
}

// Reads until the device reports its end or hands over nothing. The partial content is returned in
// both cases, so a caller who cares about failures has to look at the device's state afterwards.
std::string readAll(kx::kxIoDevice& device, size_t chunk = 4096) {
    std::string out;
    std::vector<char> block(chunk);
    while (!device.atEnd()) {
        const size_t got = device.readBytes(block.data(), block.size());
        // A failed device may stay short of its end for good; without this exit the loop would
        // spin on it.
        if (got == 0) break;
        out.append(block.data(), got);
    }
    return out;
}

// Every entry of an archive, read back through the reader.
std::map<std::string, std::string> readBack(const std::string& zip) {
    std::map<std::string, std::string> contents;
    ZipFileReader reader;
    // EXPECT is used throughout because the function returns a value, and gtest's ASSERT macros
    // need a void function. After a failure the helper goes on and returns what it could read.
    EXPECT_TRUE(reader.openZipArchive(zip)) << reader.getErrorMsg();
    std::vector<ZipFileReader::FileInfo> files;
    EXPECT_TRUE(reader.getFileList(files)) << reader.getErrorMsg();
    for (const ZipFileReader::FileInfo& info : files) {
        std::unique_ptr<kx::kxIoDevice> device = reader.openFile(info);
        EXPECT_TRUE(device) << reader.getErrorMsg();
        if (!device) continue;
        contents[info.name] = readAll(*device);
        // This has to come after the full read: a wrong checksum or a damaged stream shows up
        // while the data is being drawn, not when the entry is opened.
        EXPECT_TRUE(device->good()) << device->getDeviceErrorMsg();
        EXPECT_EQ(info.size, contents[info.name].size());
    }
    return contents;
}

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = tmp.path();
        logs = root + "/logs";
        ::mkdir(logs.c_str(), 0755);
        ::mkdir((logs + "/sub").c_str(), 0755);
        ::mkdir((logs + "/empty").c_str(), 0755);
        // 5000 letters plus the ten characters of "some text" and its newline make 5010 bytes, the
        // size expected in the listings. The long run of one letter compresses strongly.
        text = std::string(5000, 'a') + "some text\n";
        noise = randomBytes(3000, 1);
        writeFile(logs + "/a.log", text);
        writeFile(logs + "/sub/b.log", "bee");
        writeFile(logs + "/picture.png", noise);
    }
    kxtest::TempFolder tmp{"kxzip"};
    std::string root, logs, text, noise;
};

// Feeds one archive from a folder, a single file, a memory device and a list, then checks names,
// methods and sizes from outside and contents through the reader.
TEST_F(ZipTest, ArchivesFromFilesFoldersAndDevices) {
    kx::initializeZipFileTools();
    const std::string zip = root + "/out.zip";
    ZipFileBuilder builder;
    ASSERT_TRUE(builder.startZipArchiveCreation(zip, 5)) << builder.getErrorMsg();
    // The backslash in the prefix becomes a slash, so the entries land under run/1/. With
    // eFromName the extension decides: the .log files are deflated and the .png is stored. The
    // empty subfolder adds no file entry.
    ASSERT_TRUE(builder.addFolder(logs, "run\\1", true, MimeTypeInfo::eFromName)) << builder.getErrorMsg();
    // The leading "./" is cut from the name, and eNotCompressible stores the same text that is
    // deflated elsewhere in this archive. A size of -1 leaves the length open; the entry still
    // ends up with 5010 bytes.
    ASSERT_TRUE(builder.addFile(logs + "/a.log", "./direct.txt", MimeTypeInfo::eNotCompressible, -1));
    std::vector<char> data(noise.begin(), noise.end());
    // The device works on the vector itself, so data has to live until finalize, when the bytes
    // are drawn.
    auto memory = std::make_shared<Memory>(data);
    ASSERT_TRUE(builder.addFile(memory, "mem\\data.bin", MimeTypeInfo::eCompressible, 3000));
    // An empty entry name falls back to the last part of the path, here b.log at the archive's
    // root; the second item keeps its given name.
    ASSERT_TRUE(builder.addFiles({ZipFileBuilder::FileToPackInZip(logs + "/sub/b.log", ""),
                                  ZipFileBuilder::FileToPackInZip(logs + "/a.log", "list/a.log")}));
    ASSERT_TRUE(builder.finalizeZipArchiveCreation()) << builder.getErrorMsg();
    EXPECT_EQ("", builder.getErrorMsg());

    int status = 0;
    // unzip -t unpacks every entry in memory and checks its checksum, which proves the archive to
    // a program other than the library that wrote it.
    run("unzip -tq " + zip, &status);
    EXPECT_EQ(0, status);
    const auto entries = listing(zip);
    // Whole maps are compared, so an extra entry fails the test just as a missing one does. The
    // noise in mem/data.bin is listed as deflated although it gains nothing, because eCompressible
    // was asked for.
    const std::map<std::string, std::pair<std::string, uint64_t>> expected = {
        {"run/1/a.log", {"defN", 5010}},  {"run/1/picture.png", {"stor", 3000}},
        {"run/1/sub/b.log", {"defN", 3}}, {"direct.txt", {"stor", 5010}},
        {"mem/data.bin", {"defN", 3000}}, {"b.log", {"defN", 3}},
        {"list/a.log", {"defN", 5010}}};
    EXPECT_EQ(expected, entries);

    const auto contents = readBack(zip);
    EXPECT_EQ(7u, contents.size());
    EXPECT_EQ(text, contents.at("run/1/a.log"));
    EXPECT_EQ(noise, contents.at("run/1/picture.png"));
    EXPECT_EQ("bee", contents.at("run/1/sub/b.log"));
    EXPECT_EQ(noise, contents.at("mem/data.bin"));
    kx::terminateZipFileTools();
}

// Writes one compressible file at several levels and reads the method from zipinfo, where "stor"
// is stored, "defN" normal deflate and "defX" maximum deflate. Negative levels store; 12, above
// deflate's top level of 9, is accepted and ends as maximum compression.
TEST_F(ZipTest, LevelsDecideTheMethod) {
    struct Case {
        int level;
        const char* method;
    } cases[] = {{-7, "stor"},
                 {-1, "stor"},
                 {0, "defX"} /* flags 0: libzip's default level */,
                 {5, "defN"},
                 {12, "defX"}};
    for (const Case& c : cases) {
        // The same path serves each round, so from the second round on the builder also has to
        // replace an archive that is already there.
        const std::string zip = root + "/level.zip";
        ZipFileBuilder builder;
        ASSERT_TRUE(builder.startZipArchiveCreation(zip, c.level));
        ASSERT_TRUE(builder.addFile(logs + "/a.log", "a.log", MimeTypeInfo::eCompressible, -1));
        ASSERT_TRUE(builder.finalizeZipArchiveCreation()) << builder.getErrorMsg();
        const auto entries = listing(zip);
        // Stops the test here when the entry is missing; the at() below would throw instead of
        // giving a readable failure.
        ASSERT_EQ(1u, entries.count("a.log"));
        EXPECT_EQ(c.method, entries.at("a.log").first) << "level " << c.level;
        EXPECT_EQ(text, readBack(zip).at("a.log"));
    }
}

// Without recursion the two files directly in logs are taken and sub/b.log is left out. Adding an
// empty folder is a success that contributes nothing, so the listing stays at two files.
TEST_F(ZipTest, NotRecursiveAndEmptyFolders) {
    const std::string zip = root + "/flat.zip";
    ZipFileBuilder builder;
    ASSERT_TRUE(builder.startZipArchiveCreation(zip, 5));
    // An empty prefix puts the files at the archive's root, with no leading slash.
    ASSERT_TRUE(builder.addFolder(logs, "", false, MimeTypeInfo::eFromName));
    ASSERT_TRUE(builder.addFolder(logs + "/empty", "e", true, MimeTypeInfo::eFromName));
    ASSERT_TRUE(builder.finalizeZipArchiveCreation());
    const auto entries = listing(zip);
    EXPECT_EQ(2u, entries.size());
    EXPECT_EQ(1u, entries.count("a.log"));
    EXPECT_EQ(1u, entries.count("picture.png"));
}

// Entry names are cleaned as text, without touching the disk. Backslashes count as separators, and
// leading slashes, empty parts and "." parts vanish. A ".." part is dropped and not resolved:
// "a/../../etc/passwd" loses both and becomes "a/etc/passwd", keeping the a. A leading dot goes
// too, so ".hidden" becomes "hidden", while a closing slash survives.
TEST(ZipNames, StoredNamesStayInsideTheArchive) {
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {{"dir\\sub\\f.txt", "dir/sub/f.txt"},
                 {"./dir/sub/f.txt", "dir/sub/f.txt"},
                 {"/abs/x", "abs/x"},
                 {"../up", "up"},
                 {".hidden", "hidden"},
                 {"a/../../etc/passwd", "a/etc/passwd"},
                 {"a//b/./c", "a/b/c"},
                 {"C:\\..\\x", "C:/x"},
                 {"folder/", "folder/"},
                 {"../..", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.stored, ZipFileBuilder::NormalizeEntryName(c.given)) << c.given;
    }
    EXPECT_EQ("out.json", ZipFileBuilder::FileToPackInZip("/tmp/x/out.json", "").entryName);
}

TEST_F(ZipTest, MemoryDestinationIsTruncatedAndRewound) {
    // The builder has to cut this old content away: 200000 bytes of 'Z' left behind a small
    // archive would stay after its end record and make it hard to open.
    std::vector<char> bytes(200000, 'Z');  // an older, longer content
    auto memory = std::make_shared<Memory>(bytes);
    ZipFileBuilder builder;
    ASSERT_TRUE(builder.startZipArchiveCreation(memory, 5)) << builder.getErrorMsg();
    ASSERT_TRUE(builder.addFile(logs + "/sub/b.log", "b.log", MimeTypeInfo::eFromName, -1));
    ASSERT_TRUE(builder.finalizeZipArchiveCreation()) << builder.getErrorMsg();
    // The vector itself shrinks, as the device writes through to it. One 3-byte entry with its
    // headers stays far below 1000 bytes.
    EXPECT_LT(bytes.size(), 1000u);
    // The position is back at the start, so the device can be handed on and read without a seek
    // first.
    EXPECT_EQ(0, memory->getCurrentPos());
    // Zip records begin with the letters PK, so a 'P' in front shows that the archive starts at
    // offset 0.
    EXPECT_EQ('P', bytes[0]);
    const std::string copy = root + "/memory.zip";
    // unzip needs a file, so the bytes are copied to disk for the outside check.
    writeFile(copy, std::string(bytes.begin(), bytes.end()));
    int status = 0;
    run("unzip -tq " + copy, &status);
    EXPECT_EQ(0, status);

    // The reader over the same device.
    ZipFileReader reader;
    ASSERT_TRUE(reader.openZipArchive(memory)) << reader.getErrorMsg();
    std::vector<ZipFileReader::FileInfo> files;
    ASSERT_TRUE(reader.getFileList(files));
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("b.log", files[0].name);
    EXPECT_EQ(3u, files[0].size);
    // The index is the entry's position in the archive, counted from 0; opening an entry relies on
    // it.
    EXPECT_EQ(0u, files[0].index);

    // A file destination holding a longer archive.
    const std::string zip = root + "/again.zip";
    ZipFileBuilder big;
    ASSERT_TRUE(big.startZipArchiveCreation(zip, 5));
    // The picture is 3000 bytes of stored noise, so this first archive is longer than 3000 bytes.
    // A final size under 1000 can then be reached only if the second build shortens the file.
    ASSERT_TRUE(big.addFile(logs + "/picture.png", "p.png", MimeTypeInfo::eFromName, -1));
    ASSERT_TRUE(big.finalizeZipArchiveCreation());
    auto file = std::make_shared<kx::kxIoDeviceFileStream>(zip, kx::kxIoDevice::ReadWrite, false);
    ZipFileBuilder small;
    ASSERT_TRUE(small.startZipArchiveCreation(file, 5));
    ASSERT_TRUE(small.addFile(logs + "/sub/b.log", "b.log", MimeTypeInfo::eFromName, -1));
    ASSERT_TRUE(small.finalizeZipArchiveCreation()) << small.getErrorMsg();
    // Gives up the test's own hold on the file before zipinfo and readFile look at it from
    // outside.
    file.reset();
    const auto entries = listing(zip);
    EXPECT_EQ(1u, entries.size());
    EXPECT_EQ(1u, entries.count("b.log"));
    EXPECT_LT(readFile(zip).size(), 1000u);
}

// An archive without entries must still be written, and it replaces the 5000 bytes already at the
// path.
TEST_F(ZipTest, EmptyArchiveIsValid) {
    const std::string zip = root + "/empty.zip";
    writeFile(zip, std::string(5000, 'x'));
    ZipFileBuilder builder;
    ASSERT_TRUE(builder.startZipArchiveCreation(zip, 5));
    ASSERT_TRUE(builder.finalizeZipArchiveCreation()) << builder.getErrorMsg();
    // An end record without a comment is 22 bytes long: a 4-byte signature, four 2-byte counters,
    // two 4-byte fields and a 2-byte comment length. Nothing else belongs in an empty archive.
    EXPECT_EQ(22u, readFile(zip).size());
    int status = 0;
    // Python's zipfile is the judge here because unzip gives a warning status for an empty
    // archive. The script exits with 0 only when there are no names and testzip finds no bad
    // entry.
    run("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); sys.exit(len(z.namelist()) or "
        "(z.testzip() is not None))\" " +
            zip,
        &status);
    EXPECT_EQ(0, status);
    ZipFileReader reader;
    ASSERT_TRUE(reader.openZipArchive(zip)) << reader.getErrorMsg();
    // Starts with three elements to show that getFileList replaces the caller's list and does not
    // append to it.
    std::vector<ZipFileReader::FileInfo> files(3);
    ASSERT_TRUE(reader.getFileList(files));
    EXPECT_TRUE(files.empty());
}

// Walks one builder through its failures. The first error of a build sticks: later adds and the
// finalize fail as well. A failed finalize still ends the build, so the next start succeeds and
// begins with an empty error text.
TEST_F(ZipTest, BuilderMessages) {
    ZipFileBuilder builder;
    EXPECT_FALSE(builder.addFile(logs + "/a.log", "a", MimeTypeInfo::eFromName, -1));
    EXPECT_EQ("No zip archive in preparation", builder.getErrorMsg());

    ASSERT_TRUE(builder.startZipArchiveCreation(root + "/m.zip", 5));
    EXPECT_EQ("", builder.getErrorMsg());
    EXPECT_FALSE(builder.addFolder(root + "/missing", "", true, MimeTypeInfo::eFromName));
    EXPECT_EQ("Source folder does not exists " + root + "/missing", builder.getErrorMsg());
    // The file exists and the name is free; the add is refused purely because of the missing
    // folder before it.
    EXPECT_FALSE(builder.addFile(logs + "/a.log", "a", MimeTypeInfo::eFromName, -1))
        << "blocked by the error";
    EXPECT_FALSE(builder.finalizeZipArchiveCreation());
    // The text is unchanged, so neither the refused add nor the finalize wrote over the cause or
    // added to it.
    EXPECT_EQ("Source folder does not exists " + root + "/missing", builder.getErrorMsg());

    // Duplicates after cleaning.
    ASSERT_TRUE(builder.startZipArchiveCreation(root + "/d.zip", 5));
    // This name and the next differ as given but both clean to dir/sub/f.txt. The clash is found
    // at the second add, and the message shows the cleaned name.
    ASSERT_TRUE(builder.addFile(logs + "/a.log", "dir\\sub\\f.txt", MimeTypeInfo::eFromName, -1));
    EXPECT_FALSE(builder.addFile(logs + "/a.log", "./dir/sub/f.txt", MimeTypeInfo::eFromName, -1));
    EXPECT_EQ("Failed to add dir/sub/f.txt into zip : File already exists", builder.getErrorMsg());
    EXPECT_FALSE(builder.addFile(logs + "/a.log", "other", MimeTypeInfo::eFromName, -1));

    // A name with nothing left after cleaning.
    EXPECT_FALSE(builder.finalizeZipArchiveCreation());
    ASSERT_TRUE(builder.startZipArchiveCreation(root + "/n.zip", 5));
    EXPECT_FALSE(builder.addFile(logs + "/a.log", "../..", MimeTypeInfo::eFromName, -1));
    // The message quotes the name as given, since the cleaned one is empty and would tell the
    // reader nothing.
    EXPECT_EQ("Failed to add ../.. into zip : empty entry name", builder.getErrorMsg());

    // A second start while preparing.
    EXPECT_FALSE(builder.finalizeZipArchiveCreation());
    ASSERT_TRUE(builder.startZipArchiveCreation(root + "/s.zip", 5));
    // A second start is an error of the running build, too: the following add and finalize fail,
    // and the second path is not created.
    EXPECT_FALSE(builder.startZipArchiveCreation(root + "/t.zip", 5));
    EXPECT_EQ("An archive is already in preparation", builder.getErrorMsg());
    EXPECT_FALSE(builder.addFile(logs + "/a.log", "a", MimeTypeInfo::eFromName, -1));
    EXPECT_FALSE(builder.finalizeZipArchiveCreation());
    EXPECT_NE(0, ::access((root + "/t.zip").c_str(), F_OK));

    // A destination in error; a file that vanished before finalize.
    auto broken = std::make_shared<kx::kxIoDeviceFileStream>(root + "/no/such/dir.zip",
                                                             kx::kxIoDevice::ReadWrite, true);
    // A start that fails on its destination leaves no build open, which is why the next start
    // works without a finalize in between.
    EXPECT_FALSE(builder.startZipArchiveCreation(broken, 5));
    EXPECT_EQ("Invalid dst device " + broken->getDeviceErrorMsg(), builder.getErrorMsg());
    ASSERT_TRUE(builder.startZipArchiveCreation(root + "/v.zip", 5));
    writeFile(root + "/gone.txt", "x");
    ASSERT_TRUE(builder.addFile(root + "/gone.txt", "gone.txt", MimeTypeInfo::eFromName, -1));
    // This file never existed, yet the add succeeds, because files are opened at finalize. The
    // name has to stay valid until then, not just at the call.
    ASSERT_TRUE(builder.addFile(root + "/never.txt", "never.txt", MimeTypeInfo::eFromName, -1));
    ::unlink((root + "/gone.txt").c_str());
    EXPECT_FALSE(builder.finalizeZipArchiveCreation());
    const std::string message = builder.getErrorMsg();
    // A result of 0 from find is a prefix test; the system's own reason follows the path and may
    // differ between platforms. The entry added first is the one reported.
    EXPECT_EQ(0u, message.find("Failed to open file stream: Fail to open file " + root + "/gone.txt"))
        << message;
    // Errors gathered during one finalize are joined with a comma and a blank, source error first
    // and close error after it.
    EXPECT_NE(std::string::npos, message.find(", Fail to close zip archive -1 ")) << message;
}

// Accepts a few bytes, then reports a full disk.
class FailingDestination : public kx::kxIoDeviceRandomAccess {
public:
    FailingDestination() : kxIoDeviceRandomAccess(ReadWrite) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override {
        // A write is taken whole or not at all. At position 35 a write of 5 bytes reaches 40 and
        // passes; one of 6 would reach 41 and is refused, leaving the position at 35.
        if (mPos + size > 40) {
            setDeviceError("disk full");
            return 0;
        }
        mPos += size;
        return size;
    }
    // Nothing is kept for reading, so the device looks like an empty destination that is already
    // at its end.
    bool atEnd() const override { return true; }
    // Offsets are absolute for FromBegin and otherwise relative to the current position. Once the
    // disk-full error is set, a seek reports failure as well, even though the position has moved.
    bool seek(int64_t offset, SeekStart from) override {
        mPos = from == FromBegin ? offset : mPos + offset;
        return good();
    }
    int64_t getCurrentPos() const override { return mPos; }

private:
    int64_t mPos = 0;
};

TEST_F(ZipTest, FailingDestinationDevice) {
    auto destination = std::make_shared<FailingDestination>();
    ZipFileBuilder builder;
    // Start and add succeed on this device since the archive is not written until finalize.
    ASSERT_TRUE(builder.startZipArchiveCreation(destination, 5));
    ASSERT_TRUE(builder.addFile(logs + "/a.log", "a.log", MimeTypeInfo::eFromName, -1));
    EXPECT_FALSE(builder.finalizeZipArchiveCreation());
    // libzip rolls the write back, reports the close, and the device's own text comes with the release.
    EXPECT_EQ(
        "ZIP_SOURCE_ROLLBACK_WRITE is not implemented, Fail to close zip archive -1 Internal error, disk "
        "full",
        builder.getErrorMsg());
}

// A cancel switch the test can flip in the middle of a build.
class Flag : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override { return cancelled; }
    bool cancelled = false;
};

TEST_F(ZipTest, CancelledBuild) {
    // Declared before the builder, which is given its address, so the flag is destroyed after the
    // builder.
    Flag flag;
    ZipFileBuilder builder(&flag);
    const std::string zip = root + "/c.zip";
    ASSERT_TRUE(builder.startZipArchiveCreation(zip, 5));
    ASSERT_TRUE(builder.addFile(logs + "/a.log", "a.log", MimeTypeInfo::eFromName, -1));
    // Set after a successful add, so the cancellation meets the build at finalize, where the
    // source callbacks begin to refuse.
    flag.cancelled = true;
    EXPECT_FALSE(builder.finalizeZipArchiveCreation());
    // Cancelling has no text of its own; it appears as libzip's internal error from the failed
    // close.
    EXPECT_EQ("Fail to close zip archive -1 Internal error", builder.getErrorMsg());

    // The flag is still raised, so a new build is refused at once. The text differs from that of a
    // running build, which shows that the cancelled finalize had ended the first one.
    EXPECT_FALSE(builder.startZipArchiveCreation(zip, 5));
    EXPECT_EQ(0u, builder.getErrorMsg().find("Fail to create zip handle : ")) << builder.getErrorMsg();
}

// Follows a reader through failed opens, reading in small blocks, closing and destruction, with
// entry devices that outlive both of the latter.
TEST_F(ZipTest, ReaderMessagesAndEntryDevices) {
    const std::string zip = root + "/r.zip";
    writeFile(root + "/ten.txt", "0123456789");
    {
        // The inner scope destroys the builder before the reader opens the same path.
        ZipFileBuilder builder;
        ASSERT_TRUE(builder.startZipArchiveCreation(zip, 5));
        ASSERT_TRUE(builder.addFile(root + "/ten.txt", "ten.txt", MimeTypeInfo::eFromName, -1));
        ASSERT_TRUE(builder.finalizeZipArchiveCreation());
    }
    ZipFileReader reader;
    EXPECT_FALSE(reader.openZipArchive(root + "/missing.zip"));
    EXPECT_EQ(0u, reader.getErrorMsg().find("Invalid src device Fail to open file "));

    // The read-only device is made over this vector, so the vector has to live as long as the
    // reader may use it.
    std::vector<char> junk(100, 'j');
    EXPECT_FALSE(reader.openZipArchive(std::make_shared<kx::kxIoDeviceByteContainerReadOnly>(junk)));
    EXPECT_EQ("Fail to create zip handle : Not a zip archive", reader.getErrorMsg());
    std::vector<ZipFileReader::FileInfo> files;
    // After a failed open there is no archive to list or close. Both calls fail without replacing
    // the message of the open, and clear() is what empties it.
    EXPECT_FALSE(reader.getFileList(files));
    EXPECT_EQ("Fail to create zip handle : Not a zip archive", reader.getErrorMsg());
    EXPECT_FALSE(reader.closeZipArchive());
    reader.clear();
    EXPECT_EQ("", reader.getErrorMsg());

    ASSERT_TRUE(reader.openZipArchive(zip));
    ASSERT_TRUE(reader.getFileList(files));
    // Listed twice on purpose: the single entry must appear once, not twice.
    ASSERT_TRUE(reader.getFileList(files));
    ASSERT_EQ(1u, files.size());
    std::unique_ptr<kx::kxIoDevice> entry = reader.openFile(files[0]);
    ASSERT_TRUE(entry);
    char block[4];
    size_t total = 0;
    // Ten bytes in blocks of four arrive as 4, 4 and 2. Before the third read two bytes are left,
    // so the device must not report its end yet.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(entry->atEnd());
        total += entry->readBytes(block, sizeof(block));
    }
    EXPECT_EQ(10u, total);
    EXPECT_TRUE(entry->atEnd());
    // Reading past the end gives 0 bytes and stays at the end.
    EXPECT_EQ(0u, entry->readBytes(block, sizeof(block)));
    EXPECT_EQ(0u, entry->writeBytes("x", 1));
    EXPECT_EQ("Write is not supported", entry->getDeviceErrorMsg());

    // Opened before the close and read after it. The device object stays valid, but its archive is
    // gone, so it delivers nothing and says so.
    std::unique_ptr<kx::kxIoDevice> second = reader.openFile(files[0]);
    ASSERT_TRUE(reader.closeZipArchive());
    EXPECT_EQ(0u, second->readBytes(block, sizeof(block)));
    EXPECT_EQ("Archive was closed", second->getDeviceErrorMsg());
    second.reset();

    ASSERT_TRUE(reader.openZipArchive(zip));
    // The archive has just index 0. Index 7 gives libzip's "Invalid argument", which shows that
    // entries are looked up by index, while the name serves the message.
    EXPECT_EQ(nullptr, reader.openFile(ZipFileReader::FileInfo("ghost", 7, 1)));
    EXPECT_EQ("Fail to open file ghost Invalid argument", reader.getErrorMsg());

    // An entry device outliving its reader.
    auto outliving = std::make_unique<ZipFileReader>();
    ASSERT_TRUE(outliving->openZipArchive(zip));
    // The file information came from another reader over the same archive, which works because it
    // is plain data.
    std::unique_ptr<kx::kxIoDevice> orphan = outliving->openFile(files[0]);
    // Destroying the reader must cut off its devices just as closing does, or the next read would
    // go through a dead archive handle.
    outliving.reset();
    EXPECT_EQ(0u, orphan->readBytes(block, sizeof(block)));
    EXPECT_EQ("Archive was closed", orphan->getDeviceErrorMsg());
}

// Never delivers, never ends, never fails.
class StuckDevice : public kx::kxIoDevice {
public:
    StuckDevice() : kxIoDevice(Read) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return false; }
};

// A read that returns nothing while the device is neither at its end nor in error can make no
// progress. The build has to turn this into an error, or finalize would wait forever.
TEST_F(ZipTest, StuckEntryDeviceEndsTheBuildWithAnError) {
    ZipFileBuilder builder;
    ASSERT_TRUE(builder.startZipArchiveCreation(root + "/stuck.zip", 5));
    ASSERT_TRUE(
        builder.addFile(std::make_shared<StuckDevice>(), "stuck.bin", MimeTypeInfo::eCompressible, -1));
    EXPECT_FALSE(builder.finalizeZipArchiveCreation());
    EXPECT_NE(std::string::npos, builder.getErrorMsg().find("Source device read returned no data"))
        << builder.getErrorMsg();
}

TEST_F(ZipTest, DamagedAndTruncatedArchives) {
    std::vector<char> bytes;
    auto memory = std::make_shared<Memory>(bytes);
    {
        ZipFileBuilder builder;
        ASSERT_TRUE(builder.startZipArchiveCreation(memory, 5));
        ASSERT_TRUE(builder.addFile(logs + "/a.log", "a.log", MimeTypeInfo::eCompressible, -1));
        ASSERT_TRUE(builder.addFile(logs + "/sub/b.log", "b.log", MimeTypeInfo::eCompressible, -1));
        ASSERT_TRUE(builder.finalizeZipArchiveCreation());
    }
    // Every prefix opens or fails cleanly, and whatever opens reads or fails cleanly.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Declared before the reader and the entry devices, so it is destroyed after them. Lengths
        // run from 0 to one byte short of the whole archive; passing means coming through without
        // a crash or a hang.
        std::vector<char> cut(bytes.begin(), bytes.begin() + length);
        ZipFileReader reader;
        if (!reader.openZipArchive(std::make_shared<kx::kxIoDeviceByteContainerReadOnly>(cut))) continue;
        std::vector<ZipFileReader::FileInfo> files;
        if (!reader.getFileList(files)) continue;
        for (const auto& info : files) {
            // The result of reading is ignored, since a cut archive may give data or an error;
            // small blocks make for more calls into the device.
            if (auto device = reader.openFile(info)) readAll(*device, 100);
        }
    }
    // Flipped bytes inside the deflated data of the first entry.
    std::vector<char> damaged = bytes;
    // The local header takes 30 bytes and the name a.log 5 more, so offset 40 is behind both. The
    // central directory at the end is untouched, which is why opening and listing still succeed.
    // XOR with a non-zero value is sure to change each byte.
    for (size_t i = 40; i < 60; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    ZipFileReader reader;
    ASSERT_TRUE(reader.openZipArchive(std::make_shared<kx::kxIoDeviceByteContainerReadOnly>(damaged)));
    std::vector<ZipFileReader::FileInfo> files;
    ASSERT_TRUE(reader.getFileList(files));
    std::unique_ptr<kx::kxIoDevice> entry = reader.openFile(files.at(0));
    ASSERT_TRUE(entry);
    readAll(*entry);
    EXPECT_EQ("Fail to read bytes from archive", entry->getDeviceErrorMsg());
}

// Entries whose headers disagree with their deflated data (written by Python's zipfile, then patched
// in the local and the central header): an entry yields no more than its declared size, and a wrong
// checksum or a stream shorter than declared is a read failure.
TEST_F(ZipTest, EntriesYieldExactlyTheirDeclaredSizeAndChecksum) {
    // 64 shifted left by 20 is 67108864 bytes, the same length the Python script writes.
    const uint64_t kData = uint64_t(64) << 20;  // zeros
    const struct Case {
        const char* name;
        // In the local header the checksum is at 14 and the unpacked size at 22. The central
        // header has one more 2-byte version field in front, which moves both by two.
        int offset;      // of the patched field in the local header (central header: + 2)
        uint64_t value;  // written there
        // What the reader must list: the patched size in the first two cases, the true size when
        // just the checksum is changed.
        uint64_t declared;
        const char* error;
    } cases[] = {
        {"longer than declared", 22, 1000, 1000,
         "Fail to read bytes from archive: bomb.bin holds more than its 1000 bytes"},
        {"shorter than declared", 22, kData + 10, kData + 10, "Fail to read bytes from archive"},
        {"checksum differs", 14, 12345, kData, "Fail to read bytes from archive"},
    };
    for (const Case& c : cases) {
        const std::string zip = root + "/bomb.zip";
        // Writes a sound archive, then packs the value as a 32-bit little-endian number into both
        // headers. The search from the back finds the central header of the single entry. Patching
        // both keeps them in agreement, so the archive opens and the mismatch shows up when the
        // data is read.
        run("python3 -c \"import struct, sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
            "z.writestr('bomb.bin', bytes(64 << 20))\n"
            "z.close()\n"
            "b = bytearray(open(sys.argv[1], 'rb').read())\n"
            "o, v = int(sys.argv[2]), int(sys.argv[3])\n"
            "struct.pack_into('<I', b, o, v)\n"
            "c = b.rfind(b'PK\\x01\\x02')\n"
            "struct.pack_into('<I', b, c + o + 2, v)\n"
            "open(sys.argv[1], 'wb').write(b)\" " +
            zip + " " + std::to_string(c.offset) + " " + std::to_string(c.value));
        ZipFileReader reader;
        ASSERT_TRUE(reader.openZipArchive(zip)) << c.name << reader.getErrorMsg();
        std::vector<ZipFileReader::FileInfo> files;
        ASSERT_TRUE(reader.getFileList(files)) << c.name << reader.getErrorMsg();
        ASSERT_EQ(files.size(), 1u) << c.name;
        EXPECT_EQ(files[0].size, c.declared) << c.name;
        std::unique_ptr<kx::kxIoDevice> entry = reader.openFile(files[0]);
        ASSERT_TRUE(entry) << c.name << reader.getErrorMsg();
        const std::string content = readAll(*entry, 1 << 16);
        // The bound is the smaller of declared and real length: 1000 bytes in the first case,
        // 67108864 in the other two. This stops a small archive from unpacking into far more than
        // it announces.
        EXPECT_LE(content.size(), std::min(c.declared, kData)) << c.name;
        EXPECT_FALSE(entry->good()) << c.name;
        EXPECT_EQ(entry->getDeviceErrorMsg(), c.error) << c.name;
    }
}

TEST(ZipLibrary, VersionAndCountedStart) {
    // These strings come from the numbers and the revision given to KX_DEFINE_LIBRARY_VERSION in
    // kxZipFileTools.cpp; a version change there has to be repeated here.
    EXPECT_STREQ("3.0.0.1297 #3d96f40405c8d0b4",
                 kxZipFileTools::Version::GetDescStringMajorMinorReleaseRevision(false, true));
    EXPECT_STREQ("3.0", kxZipFileTools::Version::GetDescStringMajorMinor(true));
    kx::initializeZipFileTools();
    // Two starts need two stops: after the first stop libzip is still registered, after the second
    // it is gone. The check assumes a counter at zero on entry, so other tests have to pair their
    // calls.
    kx::initializeZipFileTools();
    kx::terminateZipFileTools();
    EXPECT_EQ(1u, kx::impl::GetThirdPartyLibVersionInfos().count("libzip"));
    kx::terminateZipFileTools();
    EXPECT_EQ(0u, kx::impl::GetThirdPartyLibVersionInfos().count("libzip"));
}

}  // namespace
