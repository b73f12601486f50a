// The project check and the build command as a user runs them, against the directory double: the
// project read and creation, and the job-file checks that end a build before it starts.
#include <vector>

#include "DirectoryLauncherFixture.h"

namespace {

using kxtest::contains;
using kxtest::Result;
using kxtest::writeFile;

const std::string kProject = "prj_091d232caeae2c0d2e4e63b031534c5b";

// Reads the double's log to tell which calls a command made on the project. The log is not cleared
// between commands, so expected lists grow over a test.
class GeneratorCommands : public kxtest::DirectoryLauncher {
protected:
    // Requests of the double on the project route, as "<method>" strings in order.
    std::vector<std::string> projectRequests() const {
        std::vector<std::string> methods;
        for (const std::string& line : directory->requestLog()) {
            if (!contains(line, "/api/manage/projects/" + kProject)) continue;
            // The quotes make this match a whole JSON value rather than a part of a path. A line
            // without "PUT" counts as GET.
            methods.push_back(contains(line, "\"PUT\"") ? "PUT" : "GET");
        }
        return methods;
    }
};

TEST_F(GeneratorCommands, CanbuildChecksAndCreatesTheProject) {
    // The double starts without the project, so the check fails after one GET.
    Result r = run({"generator", "canbuild", kProject, "nick"});
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.out + r.err, "Failed to check if project exists : ")) << r.out << r.err;
    EXPECT_EQ(projectRequests(), (std::vector<std::string>{"GET"})) << "nothing is created without a name";

    // With a name given, the missing project is created: one more GET, then a PUT.
    r = run({"generator", "canbuild", kProject, "nick", "--ifmissingcreatewithname", "My project"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string stored = kxtest::readFile(directory->stateDir() + "/projects/" + kProject + ".json");
    EXPECT_TRUE(contains(stored, "\"projectcomment\"") && contains(stored, "My project")) << stored;

    // The project now exists, so the new name is not used: this run adds a single GET to the list.
    r = run({"generator", "canbuild", kProject, "nick", "--ifmissingcreatewithname", "Other"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(projectRequests(), (std::vector<std::string>{"GET", "GET", "PUT", "GET"}));

    // An unregistered nickname has an exit code of its own, 232 instead of 249.
    r = run({"generator", "canbuild", kProject, "unknown"});
    EXPECT_EQ(r.exitCode, 232);
}

TEST_F(GeneratorCommands, BuildRefusesJobFilesBeforeAnyBuild) {
    // Nothing needs to listen on this address, as the runs below end before the index matters.
    const std::string index = "http://127.0.0.1:9/docindexer/api";
    writeFile(work + "/array.json", "[{\"build\": {}}]");
    writeFile(work + "/scalar.json", "12");
    writeFile(work + "/broken.json", "{\"build\": ");
    writeFile(work + "/invalid.json", "{\"unexpected\": true}");
    writeFile(work + "/noworkingfolder.json", "{\"system\": {}, \"build\": {\"projectid\": \"p\"}}");
    // Valid JSON with the required members, but the worker count is a text where an integer is
    // demanded.
    writeFile(work + "/badcount.json",
              "{\"system\": {\"workingfolder\": \"w\", \"workercount\": \"4\"}, \"build\": {\"projectid\": "
              "\"p\"}}");
    // A folder under a job file's name: the path exists, but reading it fails with the system's
    // own reason.
    ASSERT_EQ(::mkdir((work + "/afolder.json").c_str(), 0700), 0);
    struct Case {
        std::string file;
        // A part of the expected message, searched in standard output and error together.
        std::string text;
    } cases[] = {
        {"array.json", "Failed to parse parameters, Invalid job file \"array.json\", expected a json object"},
        {"scalar.json", "Invalid job file \"scalar.json\", expected a json object"},
        {"broken.json", "Failed to parse parameters, Failed to load job file \"broken.json\" "},
        {"missing.json", "Failed to load job file \"missing.json\" "},
        {"invalid.json", "Job file validation failed \"invalid.json\" :\n"},
        {"noworkingfolder.json",
         "Job file validation failed \"noworkingfolder.json\" :\nInvalid configuration file : /system: "
         "missing "
         "required member \"workingfolder\""},
        {"badcount.json", "/system/workercount: must be integer, found string"},
        {"afolder.json",
         "Failed to load job file \"afolder.json\" Fail to open file afolder.json: Is a directory"},
        {"missing.json",
         "Failed to load job file \"missing.json\" Fail to open file missing.json: No such file or "
         "directory"},
    };
    for (const Case& c : cases) {
        const Result r = run({"generator", "build", c.file, index, "nick"});
        EXPECT_EQ(r.exitCode, 241) << c.file << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.text)) << c.file << "\n" << r.out << r.err;
    }
    // The nickname is checked before the job file is read.
    const Result r = run({"generator", "build", "missing.json", index, "unknown"});
    EXPECT_EQ(r.exitCode, 232);
    // missing.json would give 241 and a message about the job file, so the absence of both shows
    // which check came first.
    EXPECT_FALSE(contains(r.out + r.err, "job file")) << r.out << r.err;
    // Covers the runs above together: none got as far as the project.
    EXPECT_TRUE(projectRequests().empty());
}

}  // namespace
