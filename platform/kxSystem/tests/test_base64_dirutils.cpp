#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::Base64CharSet;

std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// ---- base64

TEST(Base64, CharSetValues) {
    EXPECT_EQ(0, static_cast<int>(Base64CharSet::Standard));
    EXPECT_EQ(1, static_cast<int>(Base64CharSet::StandardUnpadded));
    EXPECT_EQ(2, static_cast<int>(Base64CharSet::UrlSafe));
    EXPECT_EQ(3, static_cast<int>(Base64CharSet::UrlSafeUnpadded));
}

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* padded;
        const char* unpadded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::vector<unsigned char> plain = bytesOf(c.plain);
        EXPECT_EQ(c.padded, kx::base64Encode(plain, Base64CharSet::Standard));
        EXPECT_EQ(c.padded, kx::base64Encode(plain, Base64CharSet::UrlSafe));
        EXPECT_EQ(c.unpadded, kx::base64Encode(plain, Base64CharSet::StandardUnpadded));
        EXPECT_EQ(c.unpadded, kx::base64Encode(plain, Base64CharSet::UrlSafeUnpadded));
        for (Base64CharSet set : {Base64CharSet::Standard, Base64CharSet::StandardUnpadded,
                                  Base64CharSet::UrlSafe, Base64CharSet::UrlSafeUnpadded}) {
            std::vector<unsigned char> out{0x55};
            EXPECT_TRUE(kx::base64Decode(std::string(c.padded), out, set));
            EXPECT_EQ(plain, out);
            out.assign(1, 0x55);
            EXPECT_TRUE(kx::base64Decode(std::string(c.unpadded), out, set));
            EXPECT_EQ(plain, out);
        }
    }
}

TEST(Base64, AlphabetsDiffer) {
    const std::vector<unsigned char> bytes{0xfb, 0xff, 0xbf};
    EXPECT_EQ("+/+/", kx::base64Encode(bytes, Base64CharSet::Standard));
    EXPECT_EQ("-_-_", kx::base64Encode(bytes, Base64CharSet::UrlSafeUnpadded));
    std::vector<unsigned char> out;
    EXPECT_TRUE(kx::base64Decode(std::string("+/+/"), out, Base64CharSet::StandardUnpadded));
    EXPECT_EQ(bytes, out);
    EXPECT_FALSE(kx::base64Decode(std::string("-_-_"), out, Base64CharSet::Standard));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(kx::base64Decode(std::string("-_-_"), out, Base64CharSet::UrlSafe));
    EXPECT_EQ(bytes, out);
    EXPECT_FALSE(kx::base64Decode(std::string("+/+/"), out, Base64CharSet::UrlSafeUnpadded));
}

TEST(Base64, RefusesBadText) {
    const char* cases[] = {
        "Z",      // a lone character cannot encode a byte
        "Zm9vY",  // same in the last group
        "Zg=",    // padding does not complete the group
        "Zm9v=",  // padding after a complete group
        "Zm9v====", "Zg===", "Z===",        "====", "=",
        "Zg==Zg==",  // data after padding
        "Zm=8",
        "Zm9v\n",  // whitespace
        "Zm 9v",    "Zm9*",  "Zm9\xc3\xa9",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::vector<unsigned char> out{1, 2, 3};
        EXPECT_FALSE(
            kx::base64Decode(text, std::char_traits<char>::length(text), out, Base64CharSet::Standard));
        EXPECT_TRUE(out.empty());
    }
}

TEST(Base64, NullAndEmptyInput) {
    std::vector<unsigned char> out{9};
    EXPECT_TRUE(kx::base64Decode(nullptr, 0, out, Base64CharSet::UrlSafeUnpadded));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(kx::base64Decode(nullptr, 4, out, Base64CharSet::Standard));
    EXPECT_EQ("", kx::base64Encode(nullptr, 0, Base64CharSet::Standard));
}

TEST(Base64, RoundTripOfEveryLengthAndByte) {
    std::vector<unsigned char> data;
    for (int i = 0; i < 300; ++i) {
        data.push_back(static_cast<unsigned char>(i * 37 + 11));
    }
    for (size_t length = 0; length <= data.size(); length += 1) {
        const std::vector<unsigned char> part(data.begin(), data.begin() + length);
        for (Base64CharSet set : {Base64CharSet::Standard, Base64CharSet::StandardUnpadded,
                                  Base64CharSet::UrlSafe, Base64CharSet::UrlSafeUnpadded}) {
            const std::string text = kx::base64Encode(part, set);
            std::vector<unsigned char> decoded;
            ASSERT_TRUE(kx::base64Decode(text, decoded, set)) << length;
            ASSERT_EQ(part, decoded) << length;
        }
    }
}

// ---- file extension

TEST(DirUtils, ExtractFileExtension) {
    struct Case {
        const char* path;
        bool lower;
        int parts;
        const char* expected;
    };
    const Case cases[] = {
        {"a/b.tar.PDF", true, 1, "pdf"},
        {"a/b.tar.PDF", false, 1, "PDF"},
        {"a/b.tar.PDF", true, 2, "tar.pdf"},
        {"a/b.tar.PDF", true, 5, "tar.pdf"},
        {"a/b.tar.PDF", true, 0, ""},
        {"a/b.tar.PDF", true, -1, ""},
        {"drawing.svgz", true, 1, "svgz"},
        {"file.", true, 1, ""},
        {"a.b/c", true, 1, ""},
        {"a.b/", true, 1, ""},
        {".bashrc", true, 1, ""},
        {"dir/.bashrc", true, 1, ""},
        {"..x", true, 1, ""},
        {".tar.gz", true, 1, "gz"},
        {".tar.gz", true, 2, "gz"},
        {"/abs/path/Report.Log", true, 1, "log"},
        {"noext", true, 1, ""},
        {"", true, 1, ""},
        {"caf\xc3\x89.\xc3\x89XT", true, 1, "\xc3\x89xt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.parts));
        EXPECT_EQ(c.expected, kx::kxDirUtils::ExtractFileExtension(c.path, c.lower, c.parts));
    }
}

}  // namespace

namespace {

TEST(kxDirUtils, ClearFolderRemovesTheContentOnly) {
    const kxtest::TempFolder tmp("kxclear");
    const std::string root = tmp.path("root");
    ASSERT_TRUE(kx::kxDirUtils::MkpathUtf8(root + "/sub/deeper"));
    std::string error;
    ASSERT_TRUE(kx::kxDirUtils::WriteFileAtomicallyUtf8(root + "/sub/deeper/f.txt", "x", 0600, error));
    ASSERT_TRUE(kx::kxDirUtils::WriteFileAtomicallyUtf8(root + "/top.txt", "y", 0600, error));
    EXPECT_TRUE(kx::kxDirUtils::ClearFolderUtf8(root, false, &error, nullptr)) << error;
    EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(root));
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(root + "/top.txt"));
    EXPECT_FALSE(kx::kxDirUtils::DirExistsUtf8(root + "/sub"));
    EXPECT_TRUE(kx::kxDirUtils::ClearFolderUtf8(root, true, &error, nullptr));
    EXPECT_FALSE(kx::kxDirUtils::DirExistsUtf8(root));
    EXPECT_TRUE(kx::kxDirUtils::ClearFolderUtf8(root, false, &error, nullptr));  // missing: cleared
}

TEST(DirUtils, GenerateValidFileNameGivesOneNameInsideItsFolder) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"plain-id_42", "plain-id_42"},
        {"a/b\\c", "a_b_c"},
        {"../..", ".._.."},
        {".", "_"},
        {"..", "__"},
        {"...", "..."},
        {std::string("x\0y", 3), "x_y"},
        {"t\tn\n", "t_n_"},
        {"w:*?\"<>|", "w_______"},
        {"", "_"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, kx::kxDirUtils::GenerateValidFileName(c.text)) << c.text;
        EXPECT_TRUE(kx::kxDirUtils::IsSafeName(c.expected)) << c.expected;
    }
    // Every byte alone, and beside a dot, gives a safe name.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        for (const std::string& text : {one, one + ".", "." + one, one + one}) {
            EXPECT_TRUE(kx::kxDirUtils::IsSafeName(kx::kxDirUtils::GenerateValidFileName(text))) << byte;
        }
    }
}

TEST(DirUtils, IsSafeNameIsOnePathComponent) {
    struct Case {
        std::string name;
        size_t maxBytes;
        bool safe;
        const char* why;
    };
    const size_t any = std::string::npos;
    const Case cases[] = {
        {"plain-id_42", any, true, "letters, digits, '-' and '_'"},
        {"run 1..2", any, true, "dots and blanks inside a name"},
        {"..a", any, true, "leading dots that are not a dot segment"},
        {"...", any, true, "three dots name a file"},
        {".hidden", any, true, "a leading dot"},
        {"w:*?\"<>|", any, true, "bytes other systems forbid are not separators here"},
        {"caf\xc3\xa9", any, true, "UTF-8 bytes"},
        {"\xff\xfe", any, true, "bytes above 0x7f are not checked as UTF-8"},
        {"", any, false, "empty: the folder itself"},
        {".", any, false, "the folder itself"},
        {"..", any, false, "the parent folder"},
        {"a/b", any, false, "a separator makes two components"},
        {"/abs", any, false, "a leading separator"},
        {"../up", any, false, "a separator after a dot segment"},
        {"a\\b", any, false, "a backslash is a separator elsewhere"},
        {std::string("a\0b", 3), any, false, "NUL ends the name for the system"},
        {"a\nb", any, false, "a line feed starts a line of its own in logs and listings"},
        {"\t", any, false, "a tab"},
        {"\x1f", any, false, "the last control byte below the blank"},
        {"a\x7f", any, false, "DEL"},
        {std::string(200, 'n'), 200, true, "exactly the bound"},
        {std::string(201, 'n'), 200, false, "one byte over the bound"},
        {std::string(4096, 'n'), any, true, "no bound unless the caller gives one"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.safe, kx::kxDirUtils::IsSafeName(c.name, c.maxBytes)) << c.why << ": " << c.name;
    }
}

}  // namespace
