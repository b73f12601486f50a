// Reference packs written by tests/reference/make_reference_packs.py from the layout alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ZelvorixTestFiles.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "zelvorix/tqZelvorix.h"

namespace {

using zelvorixtest::readFile;

const std::string kReference = KX_ZELVORIX_REFERENCE;
const char* const kPassPhrase = "reference pass phrase";
// 123 bytes: twenty times the 6 bytes of "alpha ", then "end". The unpacked a.bin must equal this
// text byte for byte, so it can change only together with the reference packs.
const std::string kAlpha = [] {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "alpha ";
    return text + "end";
}();

class ZelvorixReference : public ::testing::Test {
protected:
    kxtest::TempFolder tmp{"zelvorixref"};
    // Bound from tmp, so tmp has to stay declared above it: members are initialised in declaration
    // order.
    const std::string& dir = tmp.path();
};

// Looks the key up with find, which adds nothing to the map. A missing key gives an empty text, so
// comparing it with a non-empty one fails the check instead of throwing.
std::string textAt(const kx::kxVariant::kxVariantMapImpl& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second.toString();
}

TEST_F(ZelvorixReference, ReadsAPackOfEveryAcceptedVersion) {
    struct Case {
        const char* file;
        uint32_t version;
        const char* passPhrase;
        bool hasPackInfo;
    };
    // Versions 1 and 2 appear only clear, 3 and 4 both clear and ciphered. The clear packs go with
    // an empty pass phrase, and only version 1 is expected without pack information.
    const Case cases[] = {
        {"v1_clear.pack", 1, "", false},          {"v2_clear.pack", 2, "", true},
        {"v3_clear.pack", 3, "", true},           {"v3_ciphered.pack", 3, kPassPhrase, true},
        {"v4_clear.pack", 4, "", true},           {"v4_ciphered.pack", 4, kPassPhrase, true},
        {"v3_clear_one_chunk.pack", 3, "", true}, {"v4_clear_one_chunk.pack", 4, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each pack unpacks into a folder of its own name, so files left by an earlier case cannot
        // satisfy the reads of a later one.
        const std::string destination = dir + "/" + c.file;
        kx::kxVariant::kxVariantMapImpl properties, info;
        std::vector<tq::zelvorix::FileInfo> files;
        uint32_t version = 0;
        // Both flags start at the opposite of the expected answer, so an output that the call
        // leaves unset fails the checks below.
        bool accepted = false, damaged = true;
        std::string error;
        kx::kxCancelInterfaceProxyReadOnly never;
        ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(kReference + "/" + c.file, c.passPhrase, destination,
                                                        &files, properties, &info, &version, &accepted, error,
                                                        never, &damaged))
            << error;
        EXPECT_EQ(version, c.version);
        EXPECT_TRUE(accepted);
        EXPECT_FALSE(damaged);
        EXPECT_EQ(textAt(properties, "buildid"), "{48577a06-4733-4510-a49a-ce2202134617}");
        EXPECT_EQ(textAt(properties, "projectid"), "prj");
        EXPECT_EQ(info.size(), c.hasPackInfo ? 1u : 0u);
        if (c.hasPackInfo) {
            EXPECT_EQ(textAt(info, "filecount"), "2");
        }
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(readFile(destination + "/staticfiles/a.bin"), kAlpha);
        EXPECT_EQ(readFile(destination + "/generation_statistics.json"), "{\"x\": 1}");
    }
}

TEST_F(ZelvorixReference, RefusesTheWrongPassPhraseOnReferencePacks) {
    for (const char* file : {"v3_ciphered.pack", "v4_ciphered.pack"}) {
        SCOPED_TRACE(file);
        kx::kxVariant::kxVariantMapImpl properties, info;
        bool accepted = true, damaged = true;
        std::string error;
        kx::kxCancelInterfaceProxyReadOnly never;
        // With an empty destination the pack is only checked, and the null files and version show
        // that these outputs are optional.
        EXPECT_FALSE(tq::zelvorix::UnPackBuildFolderUtf8(kReference + "/" + file, "not it", "", nullptr,
                                                         properties, &info, nullptr, &accepted, error, never,
                                                         &damaged));
        EXPECT_FALSE(accepted);
        // A wrong pass phrase on a sound pack must not count as damage: this flag is what tells
        // the two apart.
        EXPECT_FALSE(damaged);
        // rfind at position 0 is a prefix test: it gives 0 only when the error starts with the
        // phrase.
        EXPECT_EQ(error.rfind("Wrong pass phrase", 0), 0u) << error;
    }
}

// A clear pack has no random part: the writer gives the reference bytes.
TEST_F(ZelvorixReference, WriterGivesTheReferenceBytesOfAClearPack) {
    kx::kxVariant::kxVariantMapImpl info;
    info["filecount"] = kx::kxVariant(static_cast<int64_t>(2));
    for (uint32_t version : {3u, 4u}) {
        SCOPED_TRACE(version);
        const std::string name = "v" + std::to_string(version) + "_clear_one_chunk.pack";
        const std::string written = dir + "/" + name;
        std::string error;
        kx::kxCancelInterfaceProxyReadOnly never;
        ASSERT_TRUE(tq::zelvorix::WritePackFromZipUtf8(kReference + "/content.zip",
                                                       zelvorixtest::properties(), info, "", written, version,
                                                       error, never))
            << error;
        const std::string expected = readFile(kReference + "/" + name);
        // Stops on an empty reference, which an empty written file would otherwise match.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(readFile(written), expected);
    }
}

}  // namespace
