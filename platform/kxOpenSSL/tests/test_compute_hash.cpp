/*
 * Compares kx::ComputeHash with independent programs: each input is written to a temporary file,
 * hashed there by a command-line tool, and the tool's hex text is matched with the digest computed
 * from memory. File and buffer must hold the same bytes, so the file is written in binary mode and
 * closed before a tool reads it. A second test covers refused calls and the empty message given as
 * a null pointer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kxOpenSSL/kxComputeHash.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

// The digest of a file as the coreutils tool prints it (first field, lower-case hex).
std::string toolDigest(const std::string& tool, const std::string& path) {
    // The quotes keep a path with spaces together as one shell argument.
    const std::string command = tool + " '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // An empty result cannot equal the hex of a digest, so a tool that fails to start fails the
    // comparison.
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[256];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
    return out.substr(0, out.find(' '));
}

struct ToolCase {
    // `length` counts digest bytes, half the hex digits printed: 16 bytes for the 32 digits of
    // md5sum.
    int kind;
    const char* tool;
    size_t length;
};

TEST(kxComputeHash, MatchesTheCoreutilsTools) {
    const ToolCase cases[] = {
        {kx::HashMd5, "md5sum", 16},
        {kx::HashSha256, "sha256sum", 32},
        {kx::HashSha1, "sha1sum", 20},
        {kx::HashIdSha256, "sha256sum", 32},
    };
    const kxtest::TempFolder tmp("kxComputeHash");
    const std::string path = tmp.path("input");
    // The explicit length 5 keeps the bytes after the leading NUL, where a plain C string would
    // end at once.
    const std::vector<std::string> inputs = {std::string(), "a", std::string("\0\xff\x80zz", 5),
                                             "0f2c8a0e-build-identifier", std::string(100000, 'q')};
    for (const std::string& input : inputs) {
        { std::ofstream(path, std::ios::binary | std::ios::trunc).write(input.data(), input.size()); }
        for (const ToolCase& c : cases) {
            // Starts non-empty so that appending instead of replacing would show: MD5 would then
            // give 19 bytes, not 16.
            std::vector<unsigned char> digest{1, 2, 3};
            ASSERT_TRUE(kx::ComputeHash(input.data(), input.size(), c.kind, digest)) << c.tool;
            EXPECT_EQ(digest.size(), c.length) << c.tool;
            EXPECT_EQ(kx::hex::encode(digest.data(), digest.size()), toolDigest(c.tool, path))
                << c.tool << " on " << input.size() << " bytes";
        }
    }
}

TEST(kxComputeHash, RefusesUnknownKindsAndNullData) {
    std::vector<unsigned char> digest{9};
    for (int kind : {0, 2, 4, 5, 7, 12, -1}) {
        EXPECT_FALSE(kx::ComputeHash("x", 1, kind, digest)) << kind;
        EXPECT_TRUE(digest.empty()) << kind;
    }
    // Refilled because the refusals above left it empty, and this one must clear it as well.
    digest = {9};
    EXPECT_FALSE(kx::ComputeHash(nullptr, 3, kx::HashSha1, digest));
    EXPECT_TRUE(digest.empty());
    // Null data is accepted with size 0 and gives the digest of the empty message.
    ASSERT_TRUE(kx::ComputeHash(nullptr, 0, kx::HashSha1, digest));
    EXPECT_EQ(kx::hex::encode(digest.data(), digest.size()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
