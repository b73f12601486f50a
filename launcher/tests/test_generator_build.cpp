// A whole build as a user runs it: "generator build" on a job file, against the tool's document index
// loaded with a fixture project and the directory double serving that project's generation data.
#include <filesystem>
#include <string>
#include <vector>

#include "LauncherFixture.h"
#include "generator/build/tests/FixtureProject.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxPgDatabase/kxPostgreRestore.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxTestPeer.h"

namespace {

using kxtest::contains;
using kxtest::Result;
using kxtest::writeFile;

// Given to the double, registered under the nickname nick, and searched for in the build output,
// where it must not appear.
const std::string kApiKey = "d1rect0ry-key";
using buildtest::kProject;

// Each test starts with a running double, a registered credential, an existing project, a loaded
// index server and a valid job file. build() then runs the command, and the tests read the
// double's request log and state folder to see what the build did.
class GeneratorBuild : public kxtest::Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(48, 'z').c_str(), 1);
        directory.reset(new kxtest::TestPeer("directory/directory_double.py", {"--api-key", kApiKey}));
        ASSERT_TRUE(directory->isRunning()) << directory->startError();
        buildtest::publishFixtureModels(directory->stateDir());
        // The key is passed apart from the arguments, so it does not stand on the command line.
        // This must come before the commands below, which refer to the directory by the nickname
        // nick.
        Result r = run({"directory", "registerapikey", "nick", directory->baseUrl() + "/directory", "-"},
                       kApiKey + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // The project is created as a user does it, then built.
        r = run({"generator", "canbuild", kProject, "nick", "--ifmissingcreatewithname", "Fixture"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // Remembers where the log stands after canbuild, so that buildRequests leaves out the
        // project's own check and creation.
        projectRequests = directory->requestLog().size();
        index.reset(new retrievaltest::DocIndexServer(buildtest::fixtureProject()));
        ASSERT_TRUE(index->ready()) << index->loadError();
        writeFile(work + "/job.json", buildtest::jobFile(work + "/build"));
    }
    void TearDown() override {
        index.reset();
        directory.reset();
        ::unsetenv("PERLANTH_NATIVE_TOKEN_KEY");
        Launcher::TearDown();
    }
    std::string requestLog() const {
        std::string text;
        for (const std::string& line : directory->requestLog()) text += line + "\n";
        return text;
    }
    // The double's requests of a build as "<method> <route>", the route being the last path segment
    // without its query; the status polls and progress reports are left out (their count depends on
    // timing) and each run of generation-data batches is one "POST sourcemodel".
    std::vector<std::string> buildRequests(std::vector<kx::kxVariant::kxVariantMapImpl>* endings) const {
        std::vector<std::string> requests;
        const std::vector<std::string> log = directory->requestLog();
        for (size_t i = projectRequests; i < log.size(); ++i) {
            kx::kxVariant::kxVariantMapImpl entry = kxtest::parseJsonMap(log[i]);
            std::string path = entry["path"].toString();
            // Without a query find gives npos, and substr keeps the whole path.
            path = path.substr(0, path.find('?'));
            // For example POST with the path /api/x/sourcemodel?n=2 becomes "POST sourcemodel".
            const std::string request = entry["method"].toString() + " " + path.substr(path.rfind('/') + 1);
            // Dropped before the comparison with the last kept request, so a poll between two
            // batches does not split their run.
            if (request == "GET status" || request == "POST progress") continue;
            // Folding is limited to sourcemodel; repeats of other routes stay visible, such as the
            // two "PUT docs" the end-to-end test expects.
            if (!requests.empty() && requests.back() == request && request == "POST sourcemodel") continue;
            if (request == "POST endprocessing" && endings != nullptr) endings->push_back(entry);
            // A 404 is the one status marked in the text; other statuses have to be read from the
            // log entries, as the end-to-end test does for its uploads.
            requests.push_back(entry["status"].toString() == "404" ? request + " 404" : request);
        }
        return requests;
    }
    // Written beside the target and renamed over it: rename replaces a file in one step, so the
    // double cannot read a half-written rule list. The new rules replace the old ones entirely.
    void writeFaults(const std::string& rules) {
        writeFile(directory->stateDir() + "/faults.json.tmp", rules);
        ::rename((directory->stateDir() + "/faults.json.tmp").c_str(),
                 (directory->stateDir() + "/faults.json").c_str());
    }
    Result build() {
        return run({"generator", "build", "job.json", index->indexUrl().toDisplayableUrl(), "nick"});
    }

    // Every file left in the build's working folder outside its gen_logs folder.
    std::string filesLeft() const {
        // Folders are skipped, so an empty result means no files, though empty folders may remain.
        // The iterator throws if the build folder does not exist.
        std::string left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work + "/build")) {
            const std::string path = entry.path().string();
            if (entry.is_directory() || contains(path, "/gen_logs/")) continue;
            left += path + "\n";
        }
        return left;
    }

    std::unique_ptr<kxtest::TestPeer> directory;
    std::unique_ptr<retrievaltest::DocIndexServer> index;
    size_t projectRequests = 0;  // the double's requests of the project creation, before any build
};

TEST_F(GeneratorBuild, BuildsTheFixtureProjectEndToEnd) {
    const Result r = build();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << requestLog();
    std::vector<kx::kxVariant::kxVariantMapImpl> endings;
    // The order is part of the check: the project is read, the build registered, generation data
    // fetched, files and documents sent, then statistics and report, with the end of processing
    // last. The plain GET entry also shows that the project was found, as a 404 would be marked.
    EXPECT_EQ(
        buildRequests(&endings),
        (std::vector<std::string>{"GET " + kProject, "POST register", "POST sourcemodel", "PUT staticfiles",
                                  "POST docs", "PUT docs", "PUT docs", "GET reusestats",
                                  "PUT generationstats", "PUT generationreport", "POST endprocessing"}))
        << requestLog();
    ASSERT_EQ(endings.size(), 1u);
    const std::string ending = endings[0]["body"].toString();
    EXPECT_TRUE(contains(ending, "\"success\":true") && contains(ending, "\"projectcomment\":\"Fixture\""))
        << ending;
    for (const std::string& line : directory->requestLog()) {
        kx::kxVariant::kxVariantMapImpl entry = kxtest::parseJsonMap(line);
        const std::string path = entry["path"].toString();
        if (contains(path, "/generationstats") || contains(path, "/staticfiles")) {
            EXPECT_EQ(entry["status"].toString(), "201") << path;
        }
        if (contains(path, "/generationreport")) {
            EXPECT_EQ(entry["status"].toString(), "201");
            EXPECT_EQ(entry["content_type"].toString(), "application/zip");
            // Cutting the line at the headers keeps a path or other earlier field from satisfying
            // the searches below.
            const std::string headers = line.substr(line.find("\"headers\""));
            // The leading comma requires sha256 to follow another entry in a list.
            EXPECT_TRUE(contains(headers, "md5=") && contains(headers, ",sha256=")) << headers;
            EXPECT_TRUE(contains(headers, "\"content-length\"")) << headers;
        }
    }
    // The generated annotation index document was asked for, then sent to the store.
    const std::string store = kxtest::readFile(directory->stateDir() + "/docstore/" + kProject + ".json");
    EXPECT_TRUE(contains(store, "\"annot_index_data_")) << store;
    // Only the build's logs stay in its working folder, and the output shows no credentials.
    EXPECT_EQ(filesLeft(), "");
    EXPECT_FALSE(contains(r.out + r.err, kApiKey));
    // A good build of a valid job file raises no alarm: no warning nor error, and its document report
    // holds its header alone.
    EXPECT_EQ(r.err, "");
    size_t reports = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work + "/build")) {
        // rfind with position 0 matches at the start of the name alone, so this is a prefix test.
        if (entry.path().filename().string().rfind("get_document_errors", 0) != 0) continue;
        ++reports;
        EXPECT_EQ(kxtest::readFile(entry.path().string()), "\"severity\",\"docid\",\"description\"\n")
            << entry.path();
    }
    // Without this count the loop would pass when no report was written at all.
    EXPECT_EQ(reports, 1u);
}

TEST_F(GeneratorBuild, TheDebugLevelKeepsTheWorkingFolders) {
    writeFile(work + "/job.json", buildtest::jobFile(work + "/build", buildtest::JobOptions{true}));
    const Result r = build();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << requestLog();
    const std::string output = r.out + r.err;
    EXPECT_TRUE(contains(output, "keeping temporary files for debug purposes")) << output;
    const std::string left = filesLeft();
    // The counterpart of the empty filesLeft() in the end-to-end test: files in either folder are
    // enough.
    EXPECT_TRUE(contains(left, "/gen_files/") || contains(left, "/gen_tmp/")) << left;
    EXPECT_FALSE(contains(output, kApiKey));
}

TEST_F(GeneratorBuild, CancelledAndRefusedBuilds) {
    // The faults make the double give fixed answers. A status answer with cancelrequested ends the
    // build with 250 and without a report. A refused endprocessing gives 249 with the report
    // already uploaded, since the report is sent before the end of processing.
    struct Case {
        const char* name;
        std::string faults;
        int exitCode;
        bool reportUploaded;
    } cases[] = {
        {"cancelled by the directory",
         R"([{"method": "GET", "path": "/status$", "status": 200,
              "body": "{\"state\": \"running\", \"cancelrequested\": true, \"message\": \"\"}"}])",
         250, false},
        {"end of processing refused", R"([{"method": "POST", "path": "/endprocessing$", "status": 500}])",
         249, true},
    };
    for (const Case& c : cases) {
        // Replacing the rules also removes those of the case before.
        writeFaults(c.faults);
        // The log keeps growing over both cases; entries from here on belong to this build.
        const size_t before = directory->requestLog().size();
        const Result r = build();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << r.out << r.err;
        std::vector<std::string> requests;
        const std::vector<std::string> log = directory->requestLog();
        std::string endings;
        bool report = false;
        for (size_t i = before; i < log.size(); ++i) {
            if (contains(log[i], "/generationreport\"")) report = true;
            if (contains(log[i], "/endprocessing\"")) endings += log[i];
        }
        EXPECT_EQ(report, c.reportUploaded) << c.name;
        // The double logs the request even when it answers 500, so the attempt counts in both
        // cases.
        EXPECT_FALSE(endings.empty()) << c.name;
        if (c.exitCode == 250) {
            EXPECT_TRUE(contains(endings, "Generation canceled")) << endings;
        }
    }
}

// A generation-data download that fails ends the build as failed, not cancelled: exit 249, the logs
// uploaded and the directory told of a failure.
TEST_F(GeneratorBuild, AFailedGenerationDataDownloadFailsTheBuild) {
    // Folder of one source model in the double's pool; damaging this one must be enough to fail
    // the build.
    const std::string model = directory->stateDir() + "/geometrypool/" + buildtest::kPool + "/sourcemodels/" +
                              gendatatest::sourceModelId(1);
    struct Case {
        const char* name;
        std::string faults;
        std::string meta;  // replaces the model's meta.json when not empty
        std::string blob;  // replaces the model's generation data when not empty
    } cases[] = {
        {"source models answered 500", R"([{"method": "POST", "path": "/sourcemodel[?]", "status": 500}])",
         "", ""},
        {"truncated answer", "[]", R"({"truncate": true})", ""},
        {"damaged blob", "[]", "", std::string("\x1b\x7f\xff\xff") + "damaged" + std::string(400, '\x55')},
    };
    for (const Case& c : cases) {
        // Publishes the models anew, so that the truncation of one case does not reach the next:
        // the damaged blob has to be served whole.
        buildtest::publishFixtureModels(directory->stateDir());
        if (!c.meta.empty()) writeFile(model + "/meta.json", c.meta);
        if (!c.blob.empty()) writeFile(model + "/generationdata.bin", c.blob);
        // "[]" is an empty rule list and lifts the 500 of the first case.
        writeFaults(c.faults);
        const size_t before = directory->requestLog().size();
        const Result r = build();
        EXPECT_EQ(r.exitCode, 249) << c.name << r.out << r.err;
        const std::vector<std::string> log = directory->requestLog();
        std::string endings;
        bool report = false;
        for (size_t i = before; i < log.size(); ++i) {
            // Unlike a cancelled build, a failed one still uploads its report.
            if (contains(log[i], "/generationreport\"")) report = true;
            if (contains(log[i], "/endprocessing\""))
                endings += kxtest::parseJsonMap(log[i])["body"].toString();
        }
        EXPECT_TRUE(report) << c.name;
        EXPECT_TRUE(contains(endings, "Generation failed")) << c.name << endings;
        EXPECT_FALSE(contains(endings, "Generation canceled")) << c.name << endings;
        EXPECT_TRUE(contains(endings, "\"success\":false")) << c.name << endings;
    }
}

TEST_F(GeneratorBuild, TheUploadedDatabaseDumpRestores) {
    const Result r = build();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string dump;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(directory->stateDir() + "/builds")) {
        // The build's folder name is not known here, so the dump is found by its file name.
        if (entry.path().filename() == "data.pg") dump = entry.path().string();
    }
    ASSERT_FALSE(dump.empty()) << requestLog();
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("generatorbuild"));
    ASSERT_TRUE(db.restoreBrotli(dump)) << kxtest::readFile(db.folder() + "/psql.log");
    // 20 assemblies of the 12 models under the root: 240 leaves, 21 nodes, 14 parts, 33 links.
    const struct {
        // Quoted because PostgreSQL folds unquoted names to lower case.
        const char* table;
        // Text, as the query returns it. The counts hang together: 20 assemblies times 12 models
        // are 240 leaves, 20 assemblies and the root are 21 nodes, and 240 + 21 are the 261 part
        // instances.
        const char* count;
    } counts[] = {
        {"\"Metadata\".\"PartInstances\"", "261"},
        {"\"Metadata\".\"PartInstancesLeaves\"", "240"},
        {"\"Metadata\".\"PartInstancesNodes\"", "21"},
        {"\"Metadata\".\"PartIds\"", "14"},
        {"\"Metadata\".\"LinkIds\"", "33"},
        {"\"Metadata\".\"JsonProjectDocuments\"", "3"},
        {"\"Skimwave\".\"Geometries\"", "240"},
        {"\"Skimwave\".\"SourceModels\"", "12"},
        {"\"Skimwave\".\"Materials\"", "12"},
        {"\"Skimwave\".\"BuildProperties\"", "1"},
    };
    for (const auto& c : counts) {
        const std::vector<kxtest::ScratchDatabase::Row> rows =
            db.query(std::string("SELECT count(*) FROM ") + c.table);
        ASSERT_EQ(rows.size(), 1u) << c.table;
        // A null becomes an empty text, which equals no expected count, so it fails the check
        // instead of throwing.
        EXPECT_EQ(rows[0][0].value_or(""), c.count) << c.table;
    }

    // The same script restored without psql (the dump writer's statements only), and the database
    // dumped back and restored again: the same tables and rows as psql's restore.
    const std::string expected = db.tableContents();
    // ours takes the restore without psql, again takes the dump made from ours; both are compared
    // with the contents psql produced.
    kxtest::ScratchDatabase ours, again;
    ASSERT_TRUE(ours.create("generatorbuild_ours"));
    ASSERT_TRUE(again.create("generatorbuild_again"));
    std::string error;
    {
        kx::kxIoDeviceFileStream file(dump, kx::kxIoDevice::Read, false);
        ASSERT_TRUE(kx::pg::RestoreDumpScript(file, kx::kxIoDeviceDelegable::Brotli, uint64_t(1) << 32,
                                              ours.connection(), nullptr, error))
            << error;
    }
    EXPECT_EQ(ours.tableContents(), expected);
    const std::string back = ours.folder() + "/back.pg";
    {
        // The steps depend on each other: begin, dump, end, then close, so that the file is
        // complete before restoreBrotli opens it by name.
        kx::kxIoDeviceFileStream file(back, kx::kxIoDevice::Write, true);
        kx::pg::kxPostgreDump writer;
        ASSERT_TRUE(writer.dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &file));
        ASSERT_TRUE(kx::pg::DumpDatabase(ours.connection(), writer, nullptr, error)) << error;
        ASSERT_TRUE(writer.dumpFromMemoryEnd()) << writer.getErrorText();
        ASSERT_TRUE(file.close());
    }
    ASSERT_TRUE(again.restoreBrotli(back)) << kxtest::readFile(again.folder() + "/psql.log");
    // Equal contents after the round trip show that the dump writer loses nothing that
    // tableContents reports.
    EXPECT_EQ(again.tableContents(), expected);
}

}  // namespace
