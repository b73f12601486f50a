// The loader's statistics collector: counts per request id, the CSV bytes (read back by Python's csv
// module), names that would leave the output folder, a folder that cannot be written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqStatisticCollector.h"

namespace {

using zqLoader::Request;
using Collector = zqLoader::ResourceRequestClientStatisticCollector;

// Opens in binary mode so that line ends are compared byte for byte. A file that cannot be opened
// gives an empty string, which then fails the comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the command through the shell and returns what it prints. A non-zero exit status replaces
// the text with "peer failed", so output printed before a failure cannot pass for a result; if the
// pipe cannot be opened, the text is empty.
std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    return ::pclose(pipe) == 0 ? text : std::string("peer failed");
}

class StatisticCollector : public ::testing::Test {
protected:
    // Requests of (id, type); the collector only reads them.
    void add(Collector& collector, const std::vector<std::pair<int32_t, Request::Type>>& items) {
        // Owns the requests for the length of this call. They are gone when add returns, so the
        // collector must have taken its counts by then and must not keep the pointers.
        std::vector<std::unique_ptr<kx::kxRequestInterface>> owned;
        std::vector<kx::kxRequestInterface*> requests;
        for (const auto& item : items) {
            owned.push_back(
                std::make_unique<Request>(nullptr, nullptr, item.first, item.second, nullptr, nullptr));
            requests.push_back(owned.back().get());
        }
        collector.addRequests(requests);
    }

    // Must stay ahead of folder, whose initialiser reads it: members are initialised in the order
    // of their declaration.
    kxtest::TempFolder mTmp{"kx_loader_stats"};
    std::filesystem::path folder = mTmp.path();
};

TEST_F(StatisticCollector, WritesOneLinePerIdUpToTheLargest) {
    Collector collector(folder.string());
    ASSERT_TRUE(collector.beginMonitoring("run"));
    // Neither the order of arrival nor the gaps matter. The table is indexed by id, so ids 0, 1, 3
    // and 4 get lines of zeros and the file ends at id 5.
    add(collector, {{5, Request::LOAD}, {2, Request::UNLOAD}, {5, Request::LOAD}});
    ASSERT_TRUE(collector.endMonitoring());
    const std::string path = (folder / "run.csv").string();
    EXPECT_EQ(readFile(path),
              "id;load;unload;matrix update\n0;0;0;0\n1;0;0;0\n2;0;1;0\n3;0;0;0\n4;0;0;0\n5;2;0;0\n");
    // The macro expands to a string literal that joins its neighbours; the single quotes keep the
    // paths whole in the shell. The peer prints commas, which proves that it split the fields at
    // the semicolons.
    EXPECT_EQ(output("python3 '" KX_STATS_CSV_PEER "' '" + path + "'"),
              "id,load,unload,matrix update\n0,0,0,0\n1,0,0,0\n2,0,1,0\n3,0,0,0\n4,0,0,0\n5,2,0,0\n");
}

TEST_F(StatisticCollector, CountsOnlyLoaderRequestsOfTheThreeKinds) {
    Collector collector(folder.string());
    ASSERT_TRUE(collector.beginMonitoring("kinds"));
    // None of these types has a column, yet the file still gets its line for id 0.
    add(collector, {{0, Request::LOADER_INITIALIZED},
                    {0, Request::PROCESSED_VISIBILITY},
                    {0, Request::DYNAMIC_GEOMETRY_UPDATE}});
    kx::kxRequestInterface foreign(nullptr, {});
    // A null pointer and a request of another class are passed over without ending the period.
    collector.addRequests({nullptr, &foreign});
    ASSERT_TRUE(collector.endMonitoring());
    EXPECT_EQ(readFile((folder / "kinds.csv").string()), "id;load;unload;matrix update\n0;0;0;0\n");

    // Matrix batches carry id 0.
    ASSERT_TRUE(collector.beginMonitoring("matrices"));
    // The same collector starts its next period from zero. Both batches land in the last column of
    // id 0, the load in the line of id 1.
    add(collector,
        {{0, Request::MATRIX_UPDATE_BATCH}, {0, Request::MATRIX_UPDATE_BATCH}, {1, Request::LOAD}});
    ASSERT_TRUE(collector.endMonitoring());
    EXPECT_EQ(readFile((folder / "matrices.csv").string()),
              "id;load;unload;matrix update\n0;0;0;2\n1;1;0;0\n");
}

TEST_F(StatisticCollector, PeriodsFollowTheirStates) {
    Collector collector(folder.string());
    // Idle: nothing counted, nothing written.
    add(collector, {{3, Request::LOAD}});
    EXPECT_TRUE(collector.getSourceModelStats().empty());
    // Ending while idle counts as success, and the empty folder shows that no file came of it.
    EXPECT_TRUE(collector.endMonitoring());
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    ASSERT_TRUE(collector.beginMonitoring("first"));
    add(collector, {{1, Request::UNLOAD}});
    // A second begin keeps the counts and the first name.
    ASSERT_TRUE(collector.beginMonitoring("second"));
    add(collector, {{1, Request::UNLOAD}});
    ASSERT_TRUE(collector.endMonitoring());
    EXPECT_FALSE(std::filesystem::exists(folder / "second.csv"));
    // The 2 is one unload from before the second begin and one from after it, so that call neither
    // reset the counts nor opened a new period.
    EXPECT_EQ(readFile((folder / "first.csv").string()), "id;load;unload;matrix update\n0;0;0;0\n1;0;2;0\n");
    // The counts stay until the next period; a second end writes nothing more.
    EXPECT_EQ(collector.getSourceModelStats().size(), 2u);
    // The file is removed so that a second write would show up as a new one.
    std::filesystem::remove(folder / "first.csv");
    EXPECT_TRUE(collector.endMonitoring());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(StatisticCollector, RefusesNamesThatLeaveTheFolder) {
    Collector collector(folder.string());
    // The name with a zero byte is given its length explicitly, since the literal alone would stop
    // at that byte and become the valid name "a".
    const std::string names[] = {"",     ".",    "..",   "../up", "a/b", "a\\b", std::string("a\0b", 3),
                                 "/abs", "a\nb", "a\x7f"};
    for (const std::string& name : names) {
        std::string error;
        EXPECT_FALSE(collector.beginMonitoring(name, &error)) << name;
        EXPECT_NE(error.find("invalid monitoring name"), std::string::npos) << error;
        // A refused name leaves the collector idle, so the next name in the loop again meets a
        // fresh begin.
        EXPECT_FALSE(collector.isMonitoring());
    }
    // Dots and blanks inside a name are accepted; it is "." and ".." as whole names that are
    // refused.
    EXPECT_TRUE(Collector::IsValidMonitoringName("run 1..2"));
}

TEST_F(StatisticCollector, UnwritableFileFailsWithThePathAndEndsThePeriod) {
    // This subfolder is never created. Construction and begin still succeed, because the path is
    // first needed when the period ends.
    const std::string missing = (folder / "missing").string();
    Collector collector(missing);
    ASSERT_TRUE(collector.beginMonitoring("run"));
    add(collector, {{0, Request::LOAD}});
    std::string error;
    EXPECT_FALSE(collector.endMonitoring(&error));
    EXPECT_EQ(error, "Fail to write statistics file " + missing + "/run.csv");
    // The period ends even though its file could not be written, so the caller can begin again
    // without clearing anything.
    EXPECT_FALSE(collector.isMonitoring());
    // The next period works as before.
    ASSERT_TRUE(collector.beginMonitoring("again"));
    // The load counted in the failed period does not carry over into the new one.
    EXPECT_TRUE(collector.getSourceModelStats().empty());
}

}  // namespace
