/*
 * Checks the path and folder helpers, the mime type lookup by file name, and two system queries:
 * calendar time and resident memory. The path tests work on plain strings, apart from those that
 * resolve against the current folder. The glob test builds a small tree on disk first, with a
 * symbolic link that points back to its root. The memory test measures before and after touching a
 * large block and compares the difference.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxMimeTypeInfo.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::kxDirUtils;

// The fatal assertion requires a void function, and it leaves just this helper: the calling test
// goes on after a failure.
void touch(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f) << path;
    std::fputs("x", f);
    std::fclose(f);
}

TEST(DirUtils, SplitFolderFilename) {
    struct Case {
        const char* path;
        const char* folder;
        // The folder comes back without its trailing slash, except for the root, where "/c.txt"
        // must give "/" and not an empty text. A path ending in a slash has an empty file part.
        const char* file;
    } cases[] = {{"a/b/c.txt", "a/b", "c.txt"},
                 {"c.txt", "", "c.txt"},
                 {"/c.txt", "/", "c.txt"},
                 {"a/b/", "a/b", ""},
                 {"/tmp/x/out.json", "/tmp/x", "out.json"},
                 {"", "", ""}};
    for (const Case& c : cases) {
        // Both outputs start with junk, so a part that should be empty must really be written.
        std::string folder = "junk", file = "junk";
        kxDirUtils::SplitFolderFilename(c.path, folder, file);
        EXPECT_EQ(c.folder, folder) << c.path;
        EXPECT_EQ(c.file, file) << c.path;
    }
}

TEST(DirUtils, AbsolutePathIsNormalised) {
    // "b/.." cancels out, "." and doubled slashes vanish, and so does the slash at the end.
    EXPECT_EQ("/a/c", kxDirUtils::GetAbsolutePathUtf8("/a/b/../c/.//", ""));
    EXPECT_EQ("/base/x/y", kxDirUtils::GetAbsolutePathUtf8("x/./y", "/base"));
    // Going up from the root stays at the root.
    EXPECT_EQ("/", kxDirUtils::GetAbsolutePathUtf8("/../..", ""));
    // With an empty base, a relative path is resolved against the current folder of the process.
    const std::string here = kxDirUtils::GetAbsolutePathUtf8(".", "");
    EXPECT_EQ(here + "/f", kxDirUtils::GetAbsolutePathUtf8("f", ""));
    EXPECT_EQ('/', here[0]);
}

TEST(DirUtils, GlobListsFilesInOrderAndRecurses) {
    const kxtest::TempFolder tmp("kxdirutils");
    const std::string root = tmp.path("glob");
    ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/sub").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/empty").c_str(), 0755));
    // The file b is created before a, so the order expected below does not follow from the order
    // of creation.
    touch(root + "/b.log");
    touch(root + "/a.log");
    touch(root + "/c.txt");
    touch(root + "/sub/d.log");
    // The link leads from the subfolder back to the root. A recursion that followed it would go
    // round in circles and list the same files again under longer paths.
    ASSERT_EQ(0, ::symlink(root.c_str(), (root + "/sub/loop").c_str()));

    EXPECT_TRUE(kxDirUtils::DirExistsUtf8(root));
    EXPECT_FALSE(kxDirUtils::DirExistsUtf8(root + "/a.log"));
    EXPECT_FALSE(kxDirUtils::DirExistsUtf8(root + "/missing"));

    std::vector<std::string> files, folders;
    // The files of a folder come before those of its subfolders, so sub/d.log is last. The link is
    // listed among the folders but is not entered.
    ASSERT_TRUE(kxDirUtils::GlobFileAndFolderUtf8(root, &files, &folders, {}, kxDirUtils::GlobRecursive));
    EXPECT_EQ(
        (std::vector<std::string>{root + "/a.log", root + "/b.log", root + "/c.txt", root + "/sub/d.log"}),
        files);
    EXPECT_EQ((std::vector<std::string>{root + "/empty", root + "/sub", root + "/sub/loop"}), folders);

    files.clear();
    // The folder output may be null. Without recursion sub/d.log is left out although it matches
    // the pattern, while c.txt falls to the pattern itself.
    ASSERT_TRUE(
        kxDirUtils::GlobFileAndFolderUtf8(root, &files, nullptr, {"*.log"}, kxDirUtils::GlobFolderOnly));
    EXPECT_EQ((std::vector<std::string>{root + "/a.log", root + "/b.log"}), files);

    EXPECT_FALSE(kxDirUtils::GlobFileAndFolderUtf8(root + "/missing", &files, nullptr, {}, 0));
}

TEST(MimeTypeInfo, CompressibilityFromNameOrExtension) {
    // The lookup ignores case and takes a full name, a bare extension such as "jpg" or one with
    // its dot. A name it can't place gets the general binary type, which counts as compressible.
    struct Case {
        const char* name;
        const char* mime;
        kx::MimeTypeInfo::Compressible compressible;
    } cases[] = {{"report.png", "image/png", kx::MimeTypeInfo::eNotCompressible},
                 {"A/B.JSON", "application/json", kx::MimeTypeInfo::eCompressible},
                 {"build.log", "text/plain", kx::MimeTypeInfo::eCompressible},
                 {"x.zip", "application/zip", kx::MimeTypeInfo::eNotCompressible},
                 {"jpg", "image/jpeg", kx::MimeTypeInfo::eNotCompressible},
                 {".gz", "application/gzip", kx::MimeTypeInfo::eNotCompressible},
                 {"noext", "application/octet-stream", kx::MimeTypeInfo::eCompressible},
                 {"", "application/octet-stream", kx::MimeTypeInfo::eCompressible}};
    for (const Case& c : cases) {
        const kx::MimeTypeInfo info = kx::GetMimeTypeInfoFromFileNameOrExt(c.name);
        EXPECT_EQ(c.mime, info.mimeType) << c.name;
        EXPECT_EQ(c.compressible, info.compressible) << c.name;
    }
}

TEST(SystemUtils, BreakDownInUtc) {
    kx::kxSystemUtils::CalendarTime t;
    // 1771234567 is 20500 whole days and 34567 seconds, and these are 9 hours (32400), 36 minutes
    // (2160) and 7 seconds. Months count from 1 and the year is given in full, unlike in the C
    // struct tm.
    ASSERT_TRUE(kx::kxSystemUtils::BreakDownSecElapsedSinceEpoch(1771234567, false, t));
    EXPECT_EQ(2026, t.year);
    EXPECT_EQ(2, t.month);
    EXPECT_EQ(16, t.day);
    EXPECT_EQ(9, t.hour);
    EXPECT_EQ(36, t.minute);
    EXPECT_EQ(7, t.second);
}

// The process's resident memory: the current size at most the peak, both grown by 64 MiB touched
// here; another metric reads 0.
TEST(SystemUtils, UsedRamCurrentAndPeak) {
    const uint64_t before = kx::kxSystemUtils::GetUsedRamQuantityInBytes(0);
    ASSERT_GT(before, 0u);
    std::vector<char> block(size_t(64) << 20);
    // One write in every 4096 bytes touches each page of that size, so the memory becomes resident
    // and is not merely reserved.
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = char(i);
    const uint64_t current = kx::kxSystemUtils::GetUsedRamQuantityInBytes(0);
    const uint64_t peak = kx::kxSystemUtils::GetUsedRamQuantityInBytes(1);
    // The bound is 60 MiB and not 64, which leaves room for other memory the process gives back
    // between the two measurements.
    EXPECT_GE(current, before + (uint64_t(60) << 20));
    EXPECT_GE(peak, current);
    EXPECT_EQ(kx::kxSystemUtils::GetUsedRamQuantityInBytes(2), 0u);
    // Reading the block after the measurements keeps it in use until then. The byte at 4096 was
    // set to char(4096), which is 0.
    EXPECT_NE(block[4096], 7);
}

}  // namespace
