// Both migration plug-ins as the core sees them, through dlopen only: the symbols they export (nm)
// and their version records, called by their mangled names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kxSystem/testsupport/ShellOutput.h"

namespace {

// Both tests run over every entry of the table below. The path is placed between single quotes in
// shell commands, so it must not contain a single quote itself.
struct Plugin {
    const char* path;
    const char* versionClass;  // namespace of its Version record
};

// Each macro must be a string literal with the path of a built module. The second value has to
// equal the C++ namespace exactly, because it goes into demangled and mangled names alike.
const Plugin kPlugins[] = {{KX_FERRYLOCK_MODULE, "Ferrylock"}, {KX_FERRYGATE_MODULE, "Ferrygate"}};

// Splits at newlines. A final newline adds no empty entry: "a\nb\n" gives two lines, and empty
// text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The Itanium name of <ns>::Version::<member>(<parameters>).
std::string mangled(const std::string& ns, const std::string& member, const char* parameters) {
    // Each name part is preceded by its length. For "Ferrylock", "GetMajor" and "v" the result is
    // _ZN9Ferrylock7Version8GetMajorEv; "v" stands for an empty parameter list, "b" for one bool
    // and "bb" for two.
    return "_ZN" + std::to_string(ns.size()) + ns + "7Version" + std::to_string(member.size()) + member +
           "E" + parameters;
}

// Compares the whole list, so an additional export fails the test just as a missing one does.
TEST(MigrationPlugins, ExportOnlyTheEntryPointsAndTheVersionRecord) {
    for (const Plugin& plugin : kPlugins) {
        SCOPED_TRACE(plugin.path);
        // Defined dynamic symbols, demangled, without their addresses.
        std::vector<std::string> symbols = lines(kxtest::shellOutput(
            std::string("nm -DC --defined-only '") + plugin.path + "' | cut -c 18- | grep -v '^[wWuU] '"));
        // The cut removes 16 address digits and a blank, so every line starts with its type
        // letter, and the grep drops weak and unique symbols. Sorting is bytewise, so the expected
        // list must be kept in byte order too: "(" comes before "R", which puts MajorMinor(bool)
        // ahead of MajorMinorRelease(bool).
        std::sort(symbols.begin(), symbols.end());
        const std::string record = std::string("T ") + plugin.versionClass + "::Version::";
        const std::vector<std::string> expected = {
            record + "GetCommitId()",
            record + "GetDescStringMajorMinor(bool)",
            record + "GetDescStringMajorMinorRelease(bool)",
            record + "GetDescStringMajorMinorReleaseRevision(bool, bool)",
            record + "GetDescStringMajorMinorReleaseRevisionDate()",
            record + "GetMajor()",
            record + "GetMinor()",
            record + "GetMonth()",
            record + "GetRelease()",
            record + "GetRevision()",
            record + "GetYear()",
            record + "IsBeta()",
            record + "IsDebug()",
            record + "IsDev()",
            "T FinalizeMigrationModule",
            "T GetModuleVersion",
            "T InitializeMigrationModule",
            "T InstanciateMigrationModule",
        };
        EXPECT_EQ(expected, symbols);
        // No mesh library of the converters comes with either.
        const std::string needed =
            kxtest::shellOutput(std::string("readelf -d '") + plugin.path + "' | grep NEEDED");
        // These are substrings, so "assimp" also matches a file name with a lib prefix and a
        // version suffix. NEEDED entries name direct dependencies only.
        for (const char* library : {"assimp", "TKernel", "TKBRep", "kxMeshDrivers"}) {
            EXPECT_EQ(std::string::npos, needed.find(library)) << library;
        }
    }
}

TEST(MigrationPlugins, VersionRecords) {
    for (const Plugin& plugin : kPlugins) {
        SCOPED_TRACE(plugin.path);
        // RTLD_NOW resolves all undefined functions here, so a missing one fails the load and not
        // a later call. RTLD_LOCAL keeps the symbols of one plug-in from serving the other, which
        // exports the same entry point names.
        void* handle = ::dlopen(plugin.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << ::dlerror();
        const std::string ns = plugin.versionClass;
        // A static member function is called like a free function, hence the cast. A missing
        // symbol gives -1, which no expected number equals, so the check fails without a crash.
        auto int0 = [&](const char* member) {
            auto fn = reinterpret_cast<int (*)()>(::dlsym(handle, mangled(ns, member, "v").c_str()));
            return fn != nullptr ? fn() : -1;
        };
        // The mangled name does not contain the return type, so the lookup would also find a
        // function that returns std::string. The pointer type here must therefore follow the
        // plug-in's declaration by hand.
        auto text0 = [&](const char* member) {
            auto fn = reinterpret_cast<const char* (*)()>(::dlsym(handle, mangled(ns, member, "v").c_str()));
            return fn != nullptr ? std::string(fn()) : std::string("<missing>");
        };
        auto text1 = [&](const char* member, bool flag) {
            auto fn =
                reinterpret_cast<const char* (*)(bool)>(::dlsym(handle, mangled(ns, member, "b").c_str()));
            return fn != nullptr ? std::string(fn(flag)) : std::string("<missing>");
        };
        // The same literals are checked for both plug-ins, so their records have to change
        // together with this test.
        EXPECT_EQ(4, int0("GetMajor"));
        EXPECT_EQ(1, int0("GetMinor"));
        EXPECT_EQ(24, int0("GetRelease"));
        EXPECT_EQ(7186, int0("GetRevision"));
        EXPECT_EQ(2026, int0("GetYear"));
        EXPECT_EQ(2, int0("GetMonth"));
        EXPECT_EQ("9a016eff14406b1e", text0("GetCommitId"));
        // The month is written without a leading zero.
        EXPECT_EQ("4.1.24.7186 #9a016eff14406b1e 2026-2",
                  text0("GetDescStringMajorMinorReleaseRevisionDate"));
        for (bool flag : {false, true}) {
            EXPECT_EQ("4.1", text1("GetDescStringMajorMinor", flag));
            EXPECT_EQ("4.1.24", text1("GetDescStringMajorMinorRelease", flag));
        }
        auto revision = reinterpret_cast<const char* (*)(bool, bool)>(
            ::dlsym(handle, mangled(ns, "GetDescStringMajorMinorReleaseRevision", "bb").c_str()));
        // The pointer is called directly below, so a missing symbol has to end the test here.
        ASSERT_NE(nullptr, revision);
        // The first flag changes nothing, the second adds the commit.
        EXPECT_STREQ("4.1.24.7186", revision(true, false));
        EXPECT_STREQ("4.1.24.7186", revision(false, false));
        EXPECT_STREQ("4.1.24.7186 #9a016eff14406b1e", revision(false, true));
        EXPECT_STREQ("4.1.24.7186 #9a016eff14406b1e", revision(true, true));
        for (const char* member : {"IsBeta", "IsDebug", "IsDev"}) {
            auto fn = reinterpret_cast<bool (*)()>(::dlsym(handle, mangled(ns, member, "v").c_str()));
            ASSERT_NE(nullptr, fn) << member;
            EXPECT_FALSE(fn()) << member;
        }
        ::dlclose(handle);
    }
}

}  // namespace
