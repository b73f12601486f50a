// The zip archive of the pack-file layer against Python's zipfile (tests/zip_peer.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelvorixTestFiles.h"
#include "ZelvorixZip.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using tq::zelvorix::ZipArchive;
using tq::zelvorix::ZipEntry;
using zelvorixtest::readFile;
using zelvorixtest::writeFile;

// What the command prints; empty when it fails.
std::string output(const std::string& command) {
    // Collects the standard output in pieces of up to 256 bytes until end of file. An empty result
    // can mean no output, a failed start or a failed command.
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    // The exit status is known only once the pipe is closed, after the reading. Any status but 0
    // discards the text already collected.
    return ::pclose(pipe) == 0 ? text : std::string();
}

// The script path is joined in as a literal and put in single quotes for the shell; callers quote
// the paths within arguments themselves.
std::string peer(const std::string& arguments) { return output("python3 '" KX_ZIP_PEER "' " + arguments); }

class ZelvorixZip : public ::testing::Test {
protected:
    kxtest::TempFolder tmp{"zelvorixzip"};
    const std::string& dir = tmp.path();
};

TEST_F(ZelvorixZip, WrittenArchiveReadsInPythonWithTheMethodOfEachType) {
    // The three contents are 10000, 16 and 2 bytes long, the sizes expected in the listing. b.png
    // holds plain text and is still expected as stored, while even the 2 bytes of c.json are
    // expected as deflated.
    writeFile(dir + "/a.txt", std::string(10000, 't'));
    writeFile(dir + "/b.png", "not really a png");
    writeFile(dir + "/c.json", "{}");
    ZipArchive archive;
    std::string error;
    ASSERT_TRUE(archive.create(dir + "/out.zip", 5, error)) << error;
    for (const char* name : {"a.txt", "b.png", "c.json"}) {
        ASSERT_TRUE(archive.addFile(dir + "/" + name, std::string("sub/") + name, error)) << error;
    }
    // The sources are read and the archive is written here, so the files must exist until now and
    // Python can list the archive only afterwards.
    ASSERT_TRUE(archive.close(nullptr, error)) << error;
    EXPECT_EQ(peer("list '" + dir + "/out.zip'"),
              "sub/a.txt deflated 10000\nsub/b.png stored 16\nsub/c.json deflated 2\nok\n");
}

TEST_F(ZelvorixZip, ArchiveWithoutEntriesIsAnEmptyArchive) {
    ZipArchive archive;
    std::string error;
    ASSERT_TRUE(archive.create(dir + "/empty.zip", 5, error)) << error;
    ASSERT_TRUE(archive.close(nullptr, error)) << error;
    // 22 bytes is the zip end record alone, without a comment: the smallest valid archive.
    EXPECT_EQ(readFile(dir + "/empty.zip").size(), 22u);
    EXPECT_EQ(peer("list '" + dir + "/empty.zip'"), "ok\n");
}

// libzip opens the destination and the sources when it writes the archive: close reports them, and
// no archive is left.
TEST_F(ZelvorixZip, MissingSourceOrDestinationFailsTheArchive) {
    writeFile(dir + "/a.txt", "a");
    struct Case {
        std::string name, destination, source;
    };
    // Each case breaks one side only: the first has a real source and no destination folder, the
    // second a usable folder and no source.
    for (const Case& c :
         std::vector<Case>{{"destination folder missing", dir + "/missing/out.zip", dir + "/a.txt"},
                           {"source missing", dir + "/out.zip", dir + "/missing.txt"}}) {
        SCOPED_TRACE(c.name);
        ZipArchive archive;
        std::string error;
        // An error may already come from create or addFile. The message of close is checked only
        // when both succeeded; the checks after this block hold for either way.
        if (archive.create(c.destination, 5, error) && archive.addFile(c.source, "a.txt", error)) {
            EXPECT_FALSE(archive.close(nullptr, error));
            // The message names the destination in both cases, also when it is the source that is
            // missing.
            EXPECT_EQ(error.rfind("Fail to write zip archive " + c.destination + ": ", 0), 0u) << error;
        }
        EXPECT_NE(error.find("No such file"), std::string::npos) << error;
        // access gives 0 for an existing path, so this also rules out a partly written archive.
        EXPECT_NE(::access(c.destination.c_str(), F_OK), 0);
    }
}

// The archive's declared size bounds what is read: an entry inflating to more is refused one byte past
// it, one that ends early is refused too.
TEST_F(ZelvorixZip, EntryReadsExactlyItsDeclaredSize) {
    struct Case {
        uint32_t declared;
        ZipArchive::ReadResult result;
    };
    // The entry really inflates to 100000 bytes in every case. Declared as 100000 it matches; as
    // 10 or 0 there is more data than allowed; as 200000 the data ends 100000 bytes early.
    for (const Case& c : std::vector<Case>{{100000, ZipArchive::ReadResult::Done},
                                           {10, ZipArchive::ReadResult::ShortOrLong},
                                           {0, ZipArchive::ReadResult::ShortOrLong},
                                           {200000, ZipArchive::ReadResult::ShortOrLong}}) {
        SCOPED_TRACE(c.declared);
        const std::string zip = dir + "/declared.zip";
        ASSERT_EQ(peer("declared '" + zip + "' a.txt 100000 " + std::to_string(c.declared)), "");
        ZipArchive archive;
        std::vector<ZipEntry> entries;
        std::string error;
        ASSERT_TRUE(archive.open(zip, entries, error)) << error;
        ASSERT_EQ(entries.size(), 1u);
        // The size listed by open is the declared one, not the length the data really has: 10 is
        // listed although 100000 bytes follow.
        EXPECT_EQ(entries[0].size, c.declared);
        kx::kxIoDeviceFileStream out(dir + "/a.txt", kx::kxIoDevice::Write, true);
        std::string detail;
        const ZipArchive::ReadResult result = archive.readEntry(entries[0], &out, detail);
        // Closed before the checks below read the file back.
        out.close();
        if (c.result == ZipArchive::ReadResult::Done) {
            EXPECT_EQ(result, ZipArchive::ReadResult::Done) << detail;
            EXPECT_EQ(readFile(dir + "/a.txt"), std::string(100000, 'a'));
        } else {
            // Fewer bytes than declared may also be libzip's own refusal.
            EXPECT_NE(result, ZipArchive::ReadResult::Done);
            // Whatever the reason for the refusal, the output file may never grow beyond the
            // declared size.
            EXPECT_LE(readFile(dir + "/a.txt").size(), c.declared);
            // Only an entry that is too long has a fixed result and text. With 10 declared, the
            // detail is "a.txt holds more than its 10 bytes". The 200000 case is held only to not
            // being Done.
            if (c.declared < 100000) {
                EXPECT_EQ(result, c.result);
                EXPECT_EQ(detail, "a.txt holds more than its " + std::to_string(c.declared) + " bytes");
            }
        }
    }
}

// Unpacking such an archive is damage of the pack, with nothing extracted beyond the declared size.
TEST_F(ZelvorixZip, UnpackRefusesAnEntryLongerThanDeclared) {
    const std::string zip = dir + "/declared.zip", pack = dir + "/declared.zelvorix";
    ASSERT_EQ(peer("declared '" + zip + "' a.txt 100000 10"), "");
    zelvorixtest::writePackOf(zip, pack, "");
    // The empty destination takes the path that only checks, the folder the one that extracts;
    // both must refuse with the same error.
    for (const std::string& destination : {std::string(), dir + "/out"}) {
        SCOPED_TRACE(destination);
        std::vector<tq::zelvorix::FileInfo> files;
        kx::kxVariant::kxVariantMapImpl properties, info;
        std::string error;
        bool damaged = false;
        kx::kxCancelInterfaceProxyReadOnly never;
        EXPECT_FALSE(tq::zelvorix::UnPackBuildFolderUtf8(pack, "", destination, &files, properties, &info,
                                                         nullptr, nullptr, error, never, &damaged));
        // The text in parentheses is the detail that readEntry gives for such an entry, so a
        // change of that wording breaks this test too.
        EXPECT_EQ(error, "Corrupted pack file: unreadable entry a.txt (a.txt holds more than its 10 bytes)");
        EXPECT_TRUE(damaged);
    }
}

}  // namespace
