#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ZelvorixTestFiles.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "zelvorix/tqZelvorix.h"

namespace {

using zelvorixtest::readFile;
using zelvorixtest::writeFile;
using zelvorixtest::writePack;

const std::map<std::string, std::string> kFiles{{"staticfiles/a.bin", std::string(3000000, 'a') + "end"},
                                                {"staticfiles/sub/b.txt", "bee"},
                                                {"generation_statistics.json", "{\"x\": 1}"}};

class Zelvorix : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "zelvorixXXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(&pattern[0]));
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    struct Outcome {
        bool ok = false;
        bool accepted = false;
        uint32_t version = 0;
        std::string error;
        kx::kxVariant::kxVariantMapImpl properties, info;
        std::vector<tq::zelvorix::FileInfo> files;
    };
    Outcome unpack(const std::string& pack, const std::string& password, const std::string& destination) {
        Outcome o;
        kx::kxCancelInterfaceProxyReadOnly never;
        o.ok = tq::zelvorix::UnPackBuildFolderUtf8(pack, password, destination, &o.files, o.properties,
                                                   &o.info, &o.version, &o.accepted, o.error, never);
        return o;
    }
    void flipByte(const std::string& path, size_t fromEnd) {
        std::string data = readFile(path);
        data[data.size() - 1 - fromEnd] ^= 0x20;
        writeFile(path, data);
    }

    std::string dir;
};

TEST_F(Zelvorix, PacksAndUnpacksTheSameFilesWithAndWithoutPassPhrase) {
    for (const std::string passphrase : {"", "tulipgarden77"}) {
        SCOPED_TRACE(passphrase);
        const std::string pack = dir + "/p" + std::to_string(passphrase.size()) + ".zelvorix";
        writePack(pack, kFiles, passphrase);
        const std::string out = dir + "/out" + std::to_string(passphrase.size());
        Outcome o = unpack(pack, passphrase, out);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_TRUE(o.accepted);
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
        EXPECT_EQ(o.properties, zelvorixtest::properties());
    }
    // Corruption of the content, the trailer or the key check: never reported as a wrong pass phrase.
    const size_t size = readFile(ciphered).size();
    for (size_t fromEnd : {size_t(0), size_t(20), size / 2}) {
        SCOPED_TRACE(fromEnd);
        const std::string bad = dir + "/bad.zelvorix";
        writeFile(bad, readFile(ciphered));
        flipByte(bad, fromEnd);
        Outcome right = unpack(bad, "right", dir + "/never");
        EXPECT_FALSE(right.ok);
        EXPECT_TRUE(right.accepted);
        EXPECT_EQ(right.error.rfind("Corrupted pack file", 0), 0u) << right.error;
        EXPECT_FALSE(::access((dir + "/never/staticfiles").c_str(), F_OK) == 0)
            << "files of a corrupted pack";
        Outcome wrong = unpack(bad, "wrong", "");
        EXPECT_EQ(wrong.error, "Corrupted pack file: integrity digest mismatch");
    }
    const std::string bad = dir + "/badcheck.zelvorix";
    std::string data = readFile(ciphered);
    // The key check lies right after the salt, 4 + texts + 1 + 4 + 16 bytes in.
    kx::kxIoDeviceFileStream file(ciphered, kx::kxIoDevice::Read, false);
    kx::kxVariant::kxVariantMapImpl props, info;
    uint32_t version = 0;
    std::string error;
    ASSERT_TRUE(tq::zelvorix::ReadHeader(file, props, version, &info, error)) << error;
    data[static_cast<size_t>(file.getCurrentPos()) + 1 + 4 + 16 + 3] ^= 1;
    writeFile(bad, data);
    Outcome o = unpack(bad, "right", "");
    EXPECT_FALSE(o.accepted);
    EXPECT_EQ(o.error, "Corrupted pack file: integrity digest mismatch");
}

TEST_F(Zelvorix, TruncationAtEveryLengthAndTrailingBytesAreRefused) {
    const std::string pack = dir + "/small.zelvorix";
    writePack(pack, {{"a", "x"}}, "pw");
    const std::string data = readFile(pack);
    const std::string cut = dir + "/cut.zelvorix";
    for (size_t length = 0; length < data.size(); ++length) {
        writeFile(cut, data.substr(0, length));
        Outcome o = unpack(cut, "pw", "");
        EXPECT_FALSE(o.ok) << length;
        EXPECT_FALSE(o.error.empty()) << length;
    }
    writeFile(cut, data + "garbage");
    EXPECT_FALSE(unpack(cut, "pw", "").ok);
}

TEST_F(Zelvorix, OlderVersionWithoutTrailerStillUnpacks) {
    const std::string pack = dir + "/v3.zelvorix";
    writePack(pack, kFiles, "", 3);
    Outcome o = unpack(pack, "", dir + "/v3");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.version, 3u);
    EXPECT_EQ(readFile(dir + "/v3/staticfiles/sub/b.txt"), "bee");
}

TEST_F(Zelvorix, EntryNamesThatWouldLeaveTheFolderAreRefusedBeforeAnyFileIsWritten) {
    for (const std::string name : {"../x", "a/../../x", "/etc/x", "a//b", "./a", "a\\b"}) {
        SCOPED_TRACE(name);
        const std::string pack = dir + "/evil.zelvorix";
        writePack(pack, {{"first.txt", "1"}, {name, "evil"}}, "");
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
    hugeText[7] = '\x7f';
    for (const Case& c : std::vector<Case>{{v9, "Unsupported zelvorix version 9"},
                                           {std::string("\4\0\0", 3), "Fail to read zelvorix version: "},
                                           {hugeText, "Fail to read zelvorix build properties: "}}) {
        writeFile(pack + ".bad", c.bytes);
        kx::kxIoDeviceFileStream file(pack + ".bad", kx::kxIoDevice::Read, false);
        kx::kxVariant::kxVariantMapImpl props;
        uint32_t version = 0;
        std::string error;
        EXPECT_FALSE(tq::zelvorix::ReadHeader(file, props, version, nullptr, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
