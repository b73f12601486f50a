#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kxSystem/testsupport/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Two folders are two fresh empty folders under TMPDIR; each goes with what it holds, folders whose
// permissions were taken away and links out of it included (what they point at stays).
TEST(TempFolder, FreshUnderTmpdirAndRemovedWithWhatItHolds) {
    const kxtest::TempFolder outside("kxtempfolder_outside");
    const std::string kept = outside.path("kept.txt");
    std::ofstream(kept) << "kept";
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TMPDIR", outside.path().c_str(), 1);
    std::string first, second;
    {
        const kxtest::TempFolder a("kxtempfolder"), b("kxtempfolder");
        first = a.path();
        second = b.path();
        EXPECT_NE(first, second);
        EXPECT_EQ(fs::path(first).parent_path(), fs::path(outside.path()));
        EXPECT_EQ(fs::path(first).filename().string().rfind("kxtempfolder.", 0), 0u) << first;
        EXPECT_TRUE(fs::is_directory(first));
        EXPECT_TRUE(fs::is_empty(first));
        EXPECT_EQ(a.path("x/y"), first + "/x/y");
        EXPECT_FALSE(fs::exists(a.path("x/y")));

        fs::create_directories(a.path("locked/inner"));
        std::ofstream(a.path("locked/inner/file")) << "data";
        fs::create_symlink(kept, a.path("link"));
        ASSERT_EQ(::chmod(a.path("locked/inner").c_str(), 0), 0);
        ASSERT_EQ(::chmod(a.path("locked").c_str(), 0500), 0);
    }
    if (previous != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(kept));
}

// A folder of the program lasts to its end; each call gives another one.
TEST(TempFolder, ProgramFoldersAreFreshAndStay) {
    const std::string& first = kxtest::ProgramTempFolder("kxtempfolder_program");
    const std::string& second = kxtest::ProgramTempFolder("kxtempfolder_program");
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_directory(second));
}

// A parent that cannot hold a folder: the constructor throws, naming it.
TEST(TempFolder, AMissingParentThrows) {
    const kxtest::TempFolder outside("kxtempfolder_outside");
    try {
        const kxtest::TempFolder inside("kxtempfolder", outside.path("missing"));
        ADD_FAILURE() << "made " << inside.path();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(outside.path("missing")), std::string::npos) << error.what();
    }
}

}  // namespace
