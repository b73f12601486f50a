// Geometric export jobs on the real build, run by `perlanth taskwell solver` with the real plug-in:
// the files of the uploaded zip read by programs of their own (Assimp's command-line tool, an Open
// CASCADE reader, Python's csv and json modules, xmllint), and the roads that refuse or fail a job.
#include <gtest/gtest.h>

#include "GeometricJobFixture.h"

namespace {

using kxtest::contains;
using kxtest::shellOutput;
using Map = kx::kxVariant::kxVariantMapImpl;

// 32 hexadecimal digits per job; tests across the machine never share one.
std::string jobId(int n) {
    char text[33];
    std::snprintf(text, sizeof text, "e54b%028d", n);
    return text;
}

class GeometricJobRoads : public kxtest::GeometricJobs {};

TEST_F(GeometricJobRoads, RefusedJobsAndDataSessionFaults) {
    // A refused job: its code in the job's message, its text in the job's log lines.
    struct Refused {
        const char* payload;
        const char* text;
    } refused[] = {
        {R"([{"resultname": "../x", "outputs": [{"3dformat": "glb"}]}])",
         "Failed to load job export parameters"},
        {R"([{"outputs": [{"format": "png"}]}])", "Failed to load job export parameters"},
        {"[{\"outputs\": ", "Failed to load job export parameters"},
        {"[]", "An empty export job was scheduled"},
    };
    int n = 1;
    for (const Refused& r : refused) {
        const std::string id = jobId(n++);
        const size_t before = solverLog().size();
        ASSERT_TRUE(runJob(id, r.payload)) << r.payload << solverLog();
        const Map info = finalization(id);
        EXPECT_FALSE(info.at("succeeded").toBool()) << r.payload;
        EXPECT_EQ(info.textAt("msg"), "FailToParsePayload\nSolver return an error") << r.payload;
        EXPECT_TRUE(contains(solverLog().substr(before), "[job " + id + "] FailToParsePayload " + r.text))
            << r.payload << solverLog().substr(before);
    }
    EXPECT_TRUE(contains(solverLog(), "Received an incorrect job"));

    // Each fault of the data session fails its step; the job names the task.
    struct Fault {
        const char* hierarchy;
        const char* documents;
        const char* logged;
    } faults[] = {
        {R"({"truncate": true})", "", "Failed to parse hierarchy result: Truncated binary protocol"},
        {R"({"version": 1})", "", "Failed to parse hierarchy result: Invalid binary protocol version"},
        {R"({"extra": true})", "",
         "Failed to parse hierarchy result: Unexpected remaining data in binary protocol"},
        {R"({"error": "no such working set"})", "",
         "Failed to parse hierarchy result: backend error no such working set"},
        {"", R"({"error": "session expired"})",
         "Failed to retrieve metadata documents, got error: Backend error session expired"},
        {"", R"({"truncate": true})",
         "Failed to retrieve metadata documents, got error: Truncated binary protocol"},
    };
    for (const Fault& f : faults) {
        const std::string session = "fault" + std::to_string(n);
        writeDataSession(session, f.hierarchy, f.documents);
        const std::string id = jobId(n++);
        const size_t before = solverLog().size();
        ASSERT_TRUE(runJobOn(id, session, R"([{"outputs": [{"metadataformat": "bom-csv"}]}])"))
            << solverLog();
        const Map info = finalization(id);
        const std::string log = solverLog().substr(before);
        EXPECT_FALSE(info.at("succeeded").toBool()) << f.logged;
        EXPECT_EQ(info.textAt("msg"), "ProcessingError\nSolver return an error") << f.logged;
        EXPECT_TRUE(contains(log, "[job " + id + "] " + f.logged)) << f.logged << log;
        EXPECT_TRUE(contains(log, f.documents[0] != '\0' ? "Export error in retrievePartMetadata"
                                                         : "Export error in retrieveHierarchy"))
            << log;
        EXPECT_TRUE(contains(log, "Failed to process task #0, aborting")) << log;
    }
}

}  // namespace
