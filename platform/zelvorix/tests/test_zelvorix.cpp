/*
 * Writes real packs into a temporary folder, unpacks them and compares files, flags and error
 * texts. The fixture's unpack gathers the results of one UnPackBuildFolderUtf8 call in an Outcome,
 * and its other helpers find or flip single bytes to damage a pack. Most tests run a table of
 * cases through that path, often once without a destination, which checks the content without
 * extracting it, and once with one. Sound round trips, damaged headers and contents, bad archives,
 * unsuitable entry names and older versions are covered in turn.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZelvorixTestFiles.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "zelvorix/tqZelvorix.h"

namespace {

using zelvorixtest::readFile;
using zelvorixtest::writeFile;
using zelvorixtest::writePack;

// The first file has 3000003 bytes, far more than the 65536-byte buffer of ZipArchive::readEntry,
// and its "end" would expose a lost or misplaced tail. Some tests expect the literal count 3, so
// adding a file here means changing them too.
const std::map<std::string, std::string> kFiles{{"staticfiles/a.bin", std::string(3000000, 'a') + "end"},
                                                {"staticfiles/sub/b.txt", "bee"},
                                                {"generation_statistics.json", "{\"x\": 1}"}};

// Gives each test its own temporary folder and the helpers that unpack a pack or damage it.
class Zelvorix : public ::testing::Test {
protected:
    kxtest::TempFolder tmp{"zelvorix"};
    // Refers into tmp and so must be declared after it, since members are initialised in
    // declaration order.
    const std::string& dir = tmp.path();

    // The flags start as false and the version as 0, so a value the call does not set shows up as
    // such in the expectations.
    struct Outcome {
        bool ok = false;
        bool accepted = false;
        bool damaged = false;
        uint32_t version = 0;
        std::string error;
        kx::kxVariant::kxVariantMapImpl properties, info;
        std::vector<tq::zelvorix::FileInfo> files;
    };
    // An empty destination checks the pack and lists its files without extracting them.
    Outcome unpack(const std::string& pack, const std::string& password, const std::string& destination) {
        Outcome o;
        kx::kxCancelInterfaceProxyReadOnly never;
        o.ok =
            tq::zelvorix::UnPackBuildFolderUtf8(pack, password, destination, &o.files, o.properties, &o.info,
                                                &o.version, &o.accepted, o.error, never, &o.damaged);
        return o;
    }
    // Offset of the content header (the cipher byte) of a pack.
    static size_t contentHeaderAt(const std::string& pack) {
        kx::kxIoDeviceFileStream file(pack, kx::kxIoDevice::Read, false);
        kx::kxVariant::kxVariantMapImpl props, info;
        uint32_t version = 0;
        std::string error;
        // ReadHeader leaves the stream just behind what it has read, so the position afterwards is
        // the offset wanted. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_TRUE(tq::zelvorix::ReadHeader(file, props, version, &info, error)) << error;
        return static_cast<size_t>(file.getCurrentPos());
    }
    // A copy of pack with the byte at offset flipped.
    std::string damagedCopy(const std::string& pack, size_t offset, const std::string& name) {
        std::string data = readFile(pack);
        EXPECT_LT(offset, data.size());
        // Flips a single bit. On the first byte of a version 4 pack this gives 4 ^ 4 = 0, which is
        // why the "not a pack" case expects version 0. An offset past the end is reported above,
        // and the guard then leaves the copy unchanged.
        if (offset < data.size()) data[offset] ^= 0x04;
        writeFile(dir + "/" + name, data);
        return dir + "/" + name;
    }
    // Changes the file in place, counting from its end: 0 is the last byte. fromEnd must be
    // smaller than the file size, and a second call with the same offset restores the byte.
    void flipByte(const std::string& path, size_t fromEnd) {
        std::string data = readFile(path);
        data[data.size() - 1 - fromEnd] ^= 0x20;
        writeFile(path, data);
    }
};

TEST_F(Zelvorix, PacksAndUnpacksTheSameFilesWithAndWithoutPassPhrase) {
    for (const std::string passphrase : {"", "tulipgarden77"}) {
        SCOPED_TRACE(passphrase);
        // The pass phrase length keeps the two runs apart: p0 and out0 for the plain pack, p13 and
        // out13 for the ciphered one.
        const std::string pack = dir + "/p" + std::to_string(passphrase.size()) + ".zelvorix";
        writePack(pack, kFiles, passphrase);
        const std::string out = dir + "/out" + std::to_string(passphrase.size());
        Outcome o = unpack(pack, passphrase, out);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_TRUE(o.accepted);
        // writePack is called without a version here, so this also pins the default one.
        EXPECT_EQ(o.version, 4u);
        EXPECT_EQ(o.properties, zelvorixtest::properties());
        EXPECT_EQ(o.info["filecount"].toInteger(), 3);
        ASSERT_EQ(o.files.size(), 3u);
        for (const auto& file : kFiles)
            EXPECT_EQ(readFile(out + "/" + file.first), file.second) << file.first;
        // Nothing but the build's files is left in the destination.
        EXPECT_EQ(std::system(("test $(find '" + out + "' -type f | wc -l) -eq 3").c_str()), 0);
        // A ciphered content does not show the clear bytes.
        EXPECT_EQ(readFile(pack).find("bee") == std::string::npos, !passphrase.empty());
    }
}

TEST_F(Zelvorix, TellsAWrongPassPhraseFromCorruption) {
    const std::string ciphered = dir + "/c.zelvorix", plain = dir + "/p.zelvorix";
    writePack(ciphered, kFiles, "right");
    writePack(plain, kFiles, "");
    struct Case {
        std::string pack, password;
        bool accepted;
        std::string error;
    };
    // An empty expected error stands for success. A missing, a superfluous and a wrong pass phrase
    // each have their own text, compared in full.
    for (const Case& c :
         std::vector<Case>{{ciphered, "wrong", false, "Wrong pass phrase"},
                           {ciphered, "", false, "The pack file is protected by a pass phrase"},
                           {plain, "something", false, "The pack file has no pass phrase"},
                           {ciphered, "right", true, ""},
                           {plain, "", true, ""}}) {
        SCOPED_TRACE(c.pack + " " + c.password);
        Outcome o = unpack(c.pack, c.password, "");
        EXPECT_EQ(o.ok, c.error.empty());
        EXPECT_EQ(o.accepted, c.accepted);
        EXPECT_EQ(o.error, c.error);
        // The build properties come back even when the pass phrase is refused.
        EXPECT_EQ(o.properties, zelvorixtest::properties());
    }
    // Corruption of the content, the trailer or the key check: never reported as a wrong pass phrase.
    const size_t size = readFile(ciphered).size();
    // Offset 0 hits the last byte of the 16-byte digest trailer, 20 lies just ahead of that
    // trailer, and size / 2 is in the middle of the pack.
    for (size_t fromEnd : {size_t(0), size_t(20), size / 2}) {
        SCOPED_TRACE(fromEnd);
        const std::string bad = dir + "/bad.zelvorix";
        // A fresh copy for each offset, because flipByte works in place and the damage would
        // otherwise add up.
        writeFile(bad, readFile(ciphered));
        flipByte(bad, fromEnd);
        Outcome right = unpack(bad, "right", dir + "/never");
        EXPECT_FALSE(right.ok);
        // The pass phrase is right and still counts as accepted, although the pack is refused.
        EXPECT_TRUE(right.accepted);
        // rfind with position 0 can match only at the start, so this tests for a prefix; the text
        // after it may vary.
        EXPECT_EQ(right.error.rfind("Corrupted pack file", 0), 0u) << right.error;
        EXPECT_FALSE(::access((dir + "/never/staticfiles").c_str(), F_OK) == 0)
            << "files of a corrupted pack";
        Outcome wrong = unpack(bad, "wrong", "");
        // On a damaged pack even a wrong pass phrase must be answered with the damage, so that the
        // user does not go looking for another one.
        EXPECT_EQ(wrong.error, "Corrupted pack file: integrity digest mismatch");
    }
}

// Damage in the content header: the pass phrase is verified by the key check, or by the first
// chunk's tag when the key check itself is damaged; what cannot be verified on a damaged pack is
// reported as damage, never as a wrong pass phrase.
TEST_F(Zelvorix, DamageOfTheContentHeaderIsNotAWrongPassPhrase) {
    // Version 3 has no digest trailer. When its pass phrase does not verify, damage and a wrong
    // pass phrase look alike, hence the different text and flags expected for it.
    const std::string v4 = dir + "/v4.zelvorix", v3 = dir + "/v3.zelvorix";
    writePack(v4, kFiles, "right");
    writePack(v3, kFiles, "right", 3);
    // Measured on the sound packs; the damaged copies keep the same layout, so the offsets hold
    // for them as well.
    const size_t at4 = contentHeaderAt(v4), at3 = contentHeaderAt(v3);
    // Content header: u8 cipher, u32 iterations, 16-byte salt, 28-byte key check, u32 chunk size,
    // u64 content length, then the first chunk record (u8 last, u32 length, nonce, cipher text, tag).
    const size_t salt = 1 + 4, keyCheck = salt + 16, firstChunk = keyCheck + 28 + 4 + 8;
    struct Case {
        std::string name;
        std::string pack;
        std::string password;
        bool accepted, damaged;
        std::string error;
    };
    // The damaged copies are all made while this table is built, before the first one is unpacked,
    // so each needs a file name of its own. With the salt or the iteration count changed, the
    // right pass phrase no longer verifies: accepted is false, yet the digest mismatch still marks
    // it as damage. A damaged key check alone leaves the right pass phrase accepted.
    const std::vector<Case> cases{
        {"sound", v4, "wrong", false, false, "Wrong pass phrase"},
        {"sound v3", v3, "wrong", false, false, "Wrong pass phrase (or corrupted pack file)"},
        {"key check", damagedCopy(v4, at4 + keyCheck + 3, "k4"), "right", true, true,
         "Corrupted pack file: damaged key check"},
        {"key check, wrong", damagedCopy(v4, at4 + keyCheck + 3, "k4w"), "wrong", false, true,
         "Corrupted pack file: integrity digest mismatch"},
        {"key check v3", damagedCopy(v3, at3 + keyCheck + 20, "k3"), "right", true, true,
         "Corrupted pack file: damaged key check"},
        {"key check v3, wrong", damagedCopy(v3, at3 + keyCheck + 20, "k3w"), "wrong", false, false,
         "Wrong pass phrase (or corrupted pack file)"},
        {"salt", damagedCopy(v4, at4 + salt + 7, "s4"), "right", false, true,
         "Corrupted pack file: integrity digest mismatch"},
        {"iterations", damagedCopy(v4, at4 + 1, "i4"), "right", false, true,
         "Corrupted pack file: integrity digest mismatch"},
        {"cipher byte", damagedCopy(v4, at4, "c4"), "right", false, true,
         "Fail to read zelvorix content header: "},
        {"no cipher byte", damagedCopy(v4, at4, "c4n"), "", false, true,
         "Fail to read zelvorix content header: "},
        {"first chunk", damagedCopy(v4, at4 + firstChunk + 5 + 20, "f4"), "right", true, true,
         "Corrupted pack file: chunk 0 fails authentication"},
        {"first chunk, no pass phrase", damagedCopy(v4, at4 + firstChunk + 5 + 20, "f4n"), "", false, true,
         "Corrupted pack file: integrity digest mismatch"},
        {"not a pack", damagedCopy(v4, 0, "n"), "right", false, true, "Unsupported zelvorix version 0"},
        {"missing file", dir + "/none.zelvorix", "right", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = unpack(c.pack, c.password, "");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.accepted, c.accepted);
        EXPECT_EQ(o.damaged, c.damaged);
        // Compares prefixes only. The empty text of the missing file case matches whatever message
        // comes.
        EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
        // Ties text and flag together: the message starts with "Wrong pass phrase" exactly when
        // the pack is not reported as damaged.
        EXPECT_EQ(o.error.find("Wrong pass phrase") == 0, !c.damaged) << o.error;
    }
}

// Content that the pack carries soundly but that is no archive of the build's files: unpacking and
// the check without a destination (what info reads) both refuse it as damage, and nothing is left.
TEST_F(Zelvorix, ContentThatIsNoSoundArchiveIsDamage) {
    const std::string zip = dir + "/content.zip";
    ASSERT_TRUE(zelvorixtest::writePythonZip(zip, {{"staticfiles/a.bin", "first a"}, {"b.txt", "bee"}}));
    const std::string zipBytes = readFile(zip);
    // The stored bytes of the first entry follow its 30-byte local header and its name.
    std::string badCrc = zipBytes;
    // Offset 30 + 17 + 2 = 49 is the third content byte, so "first a" becomes "fisst a". The
    // length stays right and only the checksum can tell. This relies on the entry being stored
    // uncompressed.
    badCrc[30 + std::string("staticfiles/a.bin").size() + 2] ^= 1;
    struct Case {
        std::string name;
        std::string content;
        std::string error;
    };
    // Cutting 30 bytes removes the 22-byte end record and a part of the directory before it, so
    // the archive cannot be opened at all. The bad checksum still opens and fails only when the
    // entry is read.
    const std::vector<Case> cases{
        {"text", "this is not a zip", "Corrupted pack file: unreadable content"},
        {"cut zip", zipBytes.substr(0, zipBytes.size() - 30), "Corrupted pack file: unreadable content"},
        {"bad checksum", badCrc, "Corrupted pack file: unreadable entry staticfiles/a.bin"},
    };
    ::setenv("TMPDIR", dir.c_str(), 1);
    // With TMPDIR set to the test folder, a temporary file left behind there would show in the
    // listing after the loops.
    for (const Case& c : cases) {
        for (const std::string passphrase : {"", "pw"}) {
            SCOPED_TRACE(c.name + " " + passphrase);
            writeFile(dir + "/content.bin", c.content);
            const std::string pack = dir + "/p.zelvorix";
            // The pack is built around the bad content, so its own digest and tags are right and
            // the refusal has to come from looking into the archive.
            zelvorixtest::writePackOf(dir + "/content.bin", pack, passphrase);
            for (const std::string& destination : {std::string(), dir + "/out"}) {
                const Outcome o = unpack(pack, passphrase, destination);
                EXPECT_FALSE(o.ok);
                EXPECT_TRUE(o.accepted);
                EXPECT_TRUE(o.damaged);
                EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
                // Clears the destination so that the next case starts without it.
                std::system(("rm -rf '" + dir + "/out'").c_str());
            }
        }
    }
    ::unsetenv("TMPDIR");
    // The check used a temporary file beside the packs and removed it.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "' | grep zelvorix-content)\"").c_str()), 0);
    // The sound archive passes and lists its entries without writing them.
    const std::string pack = dir + "/sound.zelvorix";
    zelvorixtest::writePackOf(zip, pack, "");
    const Outcome o = unpack(pack, "", "");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_FALSE(o.damaged);
    ASSERT_EQ(o.files.size(), 2u);
    EXPECT_EQ(o.files[0].name, "staticfiles/a.bin");
    // The length of "first a". The entries are expected in the order in which the zip was written.
    EXPECT_EQ(o.files[0].size, 7u);
}

// Names that two entries share, or that one entry uses as a file and another as a folder, would lose
// content on extraction: refused before any file is written. The archives come from Python's zipfile.
TEST_F(Zelvorix, EntryNamesUsedTwiceAreRefused) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string name;
        Entries entries;
        std::string error;  // empty: accepted
    };
    // The accepted cases guard against refusing too much. "x-y", "x.y/z" and "xy/x" begin with "x"
    // but do not lie below "x/", so comparing bare prefixes would be wrong. A repeated folder
    // entry loses no content and is allowed, while "d/" beside a file "d" is not.
    const std::vector<Case> cases{
        {"same file twice",
         {{"staticfiles/a", "first"}, {"staticfiles/b", "b"}, {"staticfiles/a", "second"}},
         "Duplicate entry name in pack file: \"staticfiles/a\""},
        {"file and folder below it",
         {{"x", "file"}, {"x/y", "inside"}},
         "Entry name in pack file used as a file and a folder: \"x\""},
        {"folder below a later file",
         {{"a/b/c", "deep"}, {"a/b", "file"}},
         "Entry name in pack file used as a file and a folder: \"a/b\""},
        {"folder entry and file",
         {{"d/", ""}, {"d", "file"}},
         "Entry name in pack file used as a file and a folder: \"d\""},
        {"neighbours that only look alike", {{"x", "1"}, {"x-y", "2"}, {"x.y/z", "3"}, {"xy/x", "4"}}, ""},
        {"folder entries twice", {{"d/", ""}, {"d/", ""}, {"d/f", "f"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = dir + "/dup.zip", pack = dir + "/dup.zelvorix", out = dir + "/dup";
        ASSERT_TRUE(zelvorixtest::writePythonZip(zip, c.entries));
        zelvorixtest::writePackOf(zip, pack, "");
        // The same verdict and text are required with and without a destination.
        for (const std::string& destination : {std::string(), out}) {
            const Outcome o = unpack(pack, "", destination);
            EXPECT_EQ(o.ok, c.error.empty()) << o.error;
            EXPECT_EQ(o.error, c.error);
            EXPECT_EQ(o.damaged, !c.error.empty());
        }
        if (!c.error.empty()) {
            // The folder may not exist at all: find's complaint is dropped and its empty output
            // passes.
            EXPECT_EQ(std::system(("test -z \"$(find '" + out + "' -type f 2>/dev/null)\"").c_str()), 0)
                << "files written for a refused pack";
        }
        // Without this, the files of an accepted case would be counted against a refused one added
        // after it.
        std::system(("rm -rf '" + out + "'").c_str());
    }
}

TEST_F(Zelvorix, TruncationAtEveryLengthAndTrailingBytesAreRefused) {
    const std::string pack = dir + "/small.zelvorix";
    // One entry of one byte keeps the pack small, since the loop below unpacks it once for each
    // possible length.
    writePack(pack, {{"a", "x"}}, "pw");
    const std::string data = readFile(pack);
    const std::string cut = dir + "/cut.zelvorix";
    // Runs from the empty file to the pack short of its last byte. The full length is left out
    // because it is the sound pack.
    for (size_t length = 0; length < data.size(); ++length) {
        writeFile(cut, data.substr(0, length));
        Outcome o = unpack(cut, "pw", "");
        EXPECT_FALSE(o.ok) << length;
        EXPECT_FALSE(o.error.empty()) << length;
    }
    // The pack itself is complete here, so the refusal can only come from the bytes behind it.
    writeFile(cut, data + "garbage");
    EXPECT_FALSE(unpack(cut, "pw", "").ok);
}

TEST_F(Zelvorix, OlderVersionsWithoutTrailerStillUnpack) {
    const std::string current = dir + "/v4.zelvorix";
    writePack(current, kFiles, "", 4);
    for (uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        const std::string pack = dir + "/v" + std::to_string(version) + ".zelvorix";
        writePack(pack, kFiles, "", version);
        Outcome o = unpack(pack, "", pack + "_files");
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.version, version);
        EXPECT_EQ(readFile(pack + "_files/staticfiles/sub/b.txt"), "bee");
        // The same bytes as the current version but its 16-byte digest trailer and the version word.
        std::string bytes = readFile(pack), latest = readFile(current);
        // The byte comparison works because writeRawZip gives its entries a fixed time; with the
        // current time, two zips made a moment apart could differ.
        ASSERT_EQ(bytes.size() + 16, latest.size());
        // The version word starts with its low byte, so for these small numbers the first byte is
        // the version.
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), version);
        // Setting the version to 4 removes the one expected difference, and what remains must
        // equal the version 4 pack without its trailer.
        bytes[0] = 4;
        EXPECT_EQ(bytes, latest.substr(0, bytes.size()));
    }
}

TEST_F(Zelvorix, AFolderIsPackedUnderItsRelativeNames) {
    const std::string folder = dir + "/content";
    for (const auto& file : kFiles) {
        const std::string path = folder + "/" + file.first;
        // Creates the parent folder by cutting the path at its last slash, since writeFile is
        // given only the file's path.
        ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
        writeFile(path, file.second);
    }
    const std::string pack = dir + "/folder.zelvorix";
    kx::kxVariant::kxVariantMapImpl properties, info;
    properties["buildid"] = kx::kxVariant(std::string("b"));
    std::string error;
    kx::kxCancelInterfaceProxyReadOnly never;
    ASSERT_TRUE(tq::zelvorix::WritePackFromFolderUtf8(folder, properties, info, "pw", pack, 4, error, never))
        << error;
    Outcome o = unpack(pack, "pw", dir + "/out");
    ASSERT_TRUE(o.ok) << o.error;
    // Equal counts also show that the subfolders are not listed as files of their own.
    ASSERT_EQ(o.files.size(), kFiles.size());
    for (const auto& file : kFiles)
        EXPECT_EQ(readFile(dir + "/out/" + file.first), file.second) << file.first;
    // Nothing of the archive's working folder stays beside the pack.
    size_t beside = 0;
    // Counts names that begin with a dot by adding up the comparison results; directory_iterator
    // itself leaves out "." and "..".
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        beside += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(beside, 0u);
    // A link is refused, no pack written.
    ASSERT_EQ(::symlink("/etc/passwd", (folder + "/link").c_str()), 0);
    EXPECT_FALSE(tq::zelvorix::WritePackFromFolderUtf8(folder, properties, info, "", dir + "/link.zelvorix",
                                                       4, error, never));
    // The text must name the link as the reason, so that a failure for another cause does not pass
    // the test.
    EXPECT_NE(error.find("a symbolic link"), std::string::npos) << error;
    EXPECT_NE(::access((dir + "/link.zelvorix").c_str(), F_OK), 0);
}

TEST_F(Zelvorix, EntryNamesThatWouldLeaveTheFolderAreRefusedBeforeAnyFileIsWritten) {
    for (const std::string name : {"../x", "a/../../x", "/etc/x", "a//b", "./a", "a\\b"}) {
        SCOPED_TRACE(name);
        const std::string pack = dir + "/evil.zelvorix";
        writePack(pack, {{"first.txt", "1"}, {name, "evil"}}, "");
        // The destination is one level deeper than needed: "../x" and "a/../../x" would then land
        // in evil/x, still within the test folder, where the last check looks for them.
        Outcome o = unpack(pack, "", dir + "/evil/inside");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, "Refused entry name in pack file: \"" + name + "\"");
        EXPECT_NE(::access((dir + "/evil/inside/first.txt").c_str(), F_OK), 0);
        EXPECT_NE(::access((dir + "/evil/x").c_str(), F_OK), 0);
    }
}

TEST(ZelvorixNames, AcceptableEntryNames) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Only whole components "." and ".." are refused, so "..a" passes. The limit is 1024 bytes:
    // 1024 pass and 1025 do not. The name with a zero byte needs its explicit length 3, as it
    // would otherwise end after "a" and be acceptable. "a/" is refused here, although a pack may
    // hold folder entries such as "d/".
    for (const Case& c : std::vector<Case>{{"a", true},
                                           {"staticfiles/sub/b.txt", true},
                                           {"..a", true},
                                           {"", false},
                                           {"..", false},
                                           {".", false},
                                           {"a/", false},
                                           {"/a", false},
                                           {"a/./b", false},
                                           {"a\\b", false},
                                           {"a\nb", false},
                                           {std::string("a\0b", 3), false},
                                           {"a//b", false},
                                           {"a/..", false},
                                           {"a/b\x7f", false},
                                           {std::string(1024, 'a'), true},
                                           {std::string(1025, 'a'), false}}) {
        EXPECT_EQ(tq::zelvorix::IsAcceptableEntryName(c.name), c.ok) << c.name;
    }
}

TEST_F(Zelvorix, HeaderReadsAloneAndRefusesBadVersionsAndLengths) {
    const std::string pack = dir + "/h.zelvorix";
    writePack(pack, {{"a", "x"}}, "");
    std::string data = readFile(pack);
    struct Case {
        std::string bytes;
        std::string error;
    };
    std::string v9 = data;
    v9[0] = 9;
    std::string hugeText = data;
    // Byte 7 is the fourth byte behind the four-byte version word. With 0x7f there, reading the
    // build properties must fail with an error.
    hugeText[7] = '\x7f';
    // The second case has three bytes, one short of the version word; its length is given because
    // the text contains zeros.
    for (const Case& c : std::vector<Case>{{v9, "Unsupported zelvorix version 9"},
                                           {std::string("\4\0\0", 3), "Fail to read zelvorix version: "},
                                           {hugeText, "Fail to read zelvorix build properties: "}}) {
        writeFile(pack + ".bad", c.bytes);
        kx::kxIoDeviceFileStream file(pack + ".bad", kx::kxIoDevice::Read, false);
        kx::kxVariant::kxVariantMapImpl props;
        uint32_t version = 0;
        std::string error;
        // Null for the info map is a permitted argument, used by callers that want just the
        // properties and the version.
        EXPECT_FALSE(tq::zelvorix::ReadHeader(file, props, version, nullptr, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
