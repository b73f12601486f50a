// The job worker command as the scheduler runs it, against the directory double and the stand-in
// renderer plug-in: one job per run, from the start request to the finalisation, and the roads of its
// failures.
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <vector>

#include "TaskwellFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

// The id is 32 characters long, and ArgumentBounds shows that 31 or 33 are refused. It also names
// the job's folder below the double's state folder, so it has to be fit for a path.
const std::string kJobId = "0123456789abcdef0123456789abcdef";
const std::string& kPassPhrase = kxtest::kTaskwellPassPhrase;
const std::string& kSaltSuffix = kxtest::kTaskwellSaltSuffix;

using kxtest::fileDigestBase64;
using kxtest::parseJsonMap;
using kxtest::shellOutput;

// Each test describes a job in files below jobFolder, runs the worker once or more with tmp as its
// working folder, and then reads what the double stored: result/finalize-N.json for the reports,
// result/jobresultdata for the uploaded bytes and requests.log for the calls. The worker's own
// output is used for the exit code and the messages.
class TaskwellWorkerCommand : public kxtest::TaskwellLauncher {
protected:
    // The base set-up has to come first, because root and directory are used right after it.
    void SetUp() override {
        TaskwellLauncher::SetUp();
        tmp = root + "/jobs";
        ::mkdir(tmp.c_str(), 0700);
        // This folder lies in the double's state folder, not in tmp, so what a test reads there
        // went through the double, and tmpIsEmpty is not disturbed by it.
        jobFolder = directory->stateDir() + "/taskwell/jobs/" + kJobId;
        kx::kxDirUtils::MkpathUtf8(jobFolder);
    }

    // jobinfo: the "jobinfo" object; payload: the solver's instructions; extra: more job.json members.
    Result runJob(const std::string& jobinfo, const std::string& payload, const std::string& extra = "") {
        // The extra text is pasted right behind the jobinfo object, so it must bring its own
        // leading comma: ', "jobdatalength": "1000"' gives {"jobinfo": {...}, "jobdatalength":
        // "1000"}.
        writeFile(jobFolder + "/job.json", "{\"jobinfo\": " + jobinfo + extra + "}");
        // An empty payload writes nothing, which leaves the jobdata.bin of an earlier run in the
        // same test where it is.
        if (!payload.empty()) writeFile(jobFolder + "/jobdata.bin", payload);
        // The limits come back in the statistics of the report: 512 as memorylimitmb, and 60 as
        // timelimitms 60000, so the time limit is given in seconds here.
        return run({"taskwell", "worker", "nick", "2", "512", "60", "none", tmp, kJobId});
    }
    // Reads the stored reports in the order of their numbers, from 1 up to the first number
    // without a file. A report behind a gap would not be seen, and without any report the list is
    // empty.
    std::vector<Map> finalizations() {
        std::vector<Map> out;
        for (int n = 1;; ++n) {
            const std::string path = jobFolder + "/result/finalize-" + std::to_string(n) + ".json";
            if (!kx::kxDirUtils::FileExistsUtf8(path)) break;
            out.push_back(parseJsonMap(readFile(path)));
        }
        return out;
    }
    // Counts over the whole log, so the runs of one test add up. The closing quote is part of the
    // searched text: it ties the action to the end of a logged string, so a longer name that
    // merely begins with the action is not counted.
    size_t requestCount(const std::string& action) {
        const std::string log = readFile(directory->stateDir() + "/requests.log");
        size_t count = 0;
        for (size_t at = log.find("/" + action + "\""); at != std::string::npos;
             at = log.find("/" + action + "\"", at + 1)) {
            ++count;
        }
        return count;
    }
    // Folders count as well as files, and the search goes down the tree, so even an empty job
    // folder left by the worker makes this false.
    bool tmpIsEmpty() {
        std::vector<std::string> files, folders;
        kx::kxDirUtils::GlobFileAndFolderUtf8(tmp, &files, &folders, {}, kx::kxDirUtils::GlobRecursive);
        return files.empty() && folders.empty();
    }
    // The file is written as a whole: new rules replace the earlier ones, and "[]" lifts them.
    void setFaults(const std::string& rules) { writeFile(directory->stateDir() + "/faults.json", rules); }

    std::string tmp, jobFolder;
};

// The waiting time of 5 has no effect on a test's duration; it is there to be found again in the
// statistics.
const char* const kExportJob = "{\"type\": \"export3d\", \"waittimems\": 5}";

TEST_F(TaskwellWorkerCommand, TwoResultsAreZippedAndFinalised) {
    // The solver sleeps 11.5 s so that the run outlasts the 10 s before the first progress post;
    // with a shorter sleep there might be no update and no progress.json to read.
    const Result r =
        runJob(kExportJob,
               "{\"message\": \"rendering\", \"sleepms\": 11500, \"results\": [{\"name\": \"scene.json\", "
               "\"bytes\": 3000}, {\"name\": \"sub/a.png\", \"bytes\": 700, \"where\": \"file\"}]}");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(requestCount("start"), 1u);
    EXPECT_GE(requestCount("update"), 1u);
    const Map progress = parseJsonMap(readFile(jobFolder + "/progress.json"));
    // The first post comes more than 10 s after the start, with the message of that moment.
    const std::string msg = progress.at("msg").toString();
    // Which message is caught depends on timing: the post may fall into the solver's sleep or into
    // the packing that follows.
    EXPECT_TRUE(msg == "rendering" || msg == "Consolidate result") << msg;
    const std::vector<Map> done = finalizations();
    ASSERT_EQ(done.size(), 1u);
    const Map& info = done[0];
    EXPECT_TRUE(info.at("succeeded").toBool());
    EXPECT_EQ(info.at("resultext").toString(), ".zip");
    EXPECT_EQ(info.at("rescompression").toString(), "identity");
    // This is the size before packing, 3000 + 700 = 3700; the size of the zip itself is compared
    // further down.
    EXPECT_EQ(info.at("resfilesize").toInteger(), 3700);
    const Map& stats = *info.at("stats").toMap();
    EXPECT_EQ(stats.at("type").toString(), "export3d");
    EXPECT_EQ(stats.at("waittimems").toInteger(), 5);
    EXPECT_EQ(stats.at("resultfilecount").toInteger(), 2);
    EXPECT_EQ(stats.at("memorylimitmb").toInteger(), 512);
    EXPECT_EQ(stats.at("timelimitms").toInteger(), 60000);
    ASSERT_TRUE(stats.at("resultextlist").isList());
    // The two results end in .json and .png, which makes two entries in the list.
    EXPECT_EQ(stats.at("resultextlist").toList()->size(), 2u);
    // runJob wrote no workermarker, so the one now found in job.json was added during the run, and
    // the report has to carry the same value.
    EXPECT_EQ(info.at("workermarker").toString(),
              parseJsonMap(readFile(jobFolder + "/job.json")).at("workermarker").toString());
    // The uploaded bytes, their digests and their listing.
    const std::string zip = jobFolder + "/result/jobresultdata";
    // The digests are computed afresh by md5sum and sha256sum over the stored file, so they
    // confirm both the logged header and the bytes that arrived.
    const std::string log = readFile(directory->stateDir() + "/requests.log");
    EXPECT_TRUE(contains(
        log, "md5=" + fileDigestBase64("md5sum", zip) + ",sha256=" + fileDigestBase64("sha256sum", zip)))
        << log;
    EXPECT_EQ(stats.at("resultsizeafterpackingb").toInteger(), static_cast<int64_t>(readFile(zip).size()));
    const std::string listing = shellOutput("unzip -l '" + zip + "'");
    EXPECT_TRUE(contains(listing, "sub/a.png")) << listing;
    EXPECT_TRUE(contains(listing, "scene.json")) << listing;
    EXPECT_TRUE(tmpIsEmpty());
}

// A single result keeps its own extension and is compressed as it is, where two results would be
// put into a zip.
TEST_F(TaskwellWorkerCommand, OneCompressibleResultIsSentAsBrotli) {
    const Result r = runJob(kExportJob, "{\"results\": [{\"name\": \"drawing.svg\", \"bytes\": 100000}]}");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<Map> done = finalizations();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].at("rescompression").toString(), "br");
    EXPECT_EQ(done[0].at("resultext").toString(), ".svg");
    EXPECT_EQ(done[0].at("resfilesize").toInteger(), 100000);
    const std::string data = jobFolder + "/result/jobresultdata";
    const int64_t compressed = static_cast<int64_t>(readFile(data).size());
    EXPECT_EQ(done[0].at("stats").toMap()->at("resultsizeafterpackingb").toInteger(), compressed);
    EXPECT_LT(compressed, 100000);
    // Decompressing with the brotli tool has to give back the 100000 bytes reported as
    // resfilesize. The newline in the expected text is the one wc prints.
    EXPECT_EQ(shellOutput("brotli -d -c '" + data + "' | wc -c"), "100000\n");
}

// In these cases the failure is a result like another: the worker reports it in one finalisation
// and exits with 0, so only the stored report and the log line tell what went wrong.
TEST_F(TaskwellWorkerCommand, FailureRoads) {
    const struct {
        const char* name;
        std::string jobinfo;
        std::string payload;
        // The whole text of the report's msg, not a part of it. Several solver errors are parted
        // by newlines: the codes 4 and 3 give one line each, followed by the general line.
        std::string msg;
    } cases[] = {
        {"two solver errors", kExportJob, "{\"errors\": [4, 3]}",
         "ProcessingError\nFailToRetrieveResources\nSolver return an error"},
        {"unknown type", "{\"type\": \"export4d\"}", "{}", "Unexpected job type"},
        {"type without solver", "{\"type\": \"exportraster\"}", "{}", "Unexpected job type"},
        {"remote plain http proxy",
         "{\"type\": \"export3d\", \"datasession\": {\"proxybackendurl\": "
         "\"http://proxy.example.com/proxy\", "
         "\"proxyapikeyciphered\": \"x\"}}",
         "{}", "Bad backend configuration"},
        {"api key not base64",
         "{\"type\": \"export3d\", \"datasession\": {\"proxybackendurl\": "
         "\"https://proxy.example.com/proxy\", "
         "\"proxyapikeyciphered\": \"***\", \"salt\": \"s\"}}",
         "{}", "Internal error"},
        {"no ciphered key",
         "{\"type\": \"export3d\", \"datasession\": {\"proxybackendurl\": "
         "\"https://proxy.example.com/proxy\"}}",
         "{}", "Bad backend configuration"},
    };
    for (const auto& c : cases) {
        // Without this, the finalize-1.json of the case before would still be there and be counted
        // or read as the report of this one.
        kx::kxDirUtils::ClearFolderUtf8(jobFolder + "/result", true, nullptr, nullptr);
        const Result r = runJob(c.jobinfo, c.payload);
        EXPECT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
        const std::vector<Map> done = finalizations();
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_FALSE(done[0].at("succeeded").toBool()) << c.name;
        EXPECT_EQ(done[0].at("msg").toString(), c.msg) << c.name;
        EXPECT_EQ(done[0].at("stats").toMap()->at("errortype").toString(), "worker error") << c.name;
        std::string joined = c.msg;
        // The log puts the message on one line, so
        // "ProcessingError\nFailToRetrieveResources\nSolver return an error" is expected there
        // with ", " for each newline. The search may go on from the same place, since the
        // replacement holds no newline.
        for (size_t at = joined.find('\n'); at != std::string::npos; at = joined.find('\n', at))
            joined.replace(at, 1, ", ");
        EXPECT_TRUE(contains(r.err, "WARNING  Processing of job " + kJobId + " failed with error " + joined))
            << c.name << r.err;
        EXPECT_TRUE(tmpIsEmpty()) << c.name;
    }
}

// The report carries the type's text as the job gave it, so the backend can see which value was
// not understood, while msg stays the general one.
TEST_F(TaskwellWorkerCommand, UnknownTypeIsReportedWithItsText) {
    ASSERT_EQ(runJob("{\"type\": \"export4d\"}", "{}").exitCode, 0);
    const std::vector<Map> done = finalizations();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].at("stats").toMap()->at("type").toString(),
              "Unknown enum value (export4d) of tq::TaskwellType");
}

TEST_F(TaskwellWorkerCommand, ApiKeyRoadGivesTheProxyTheDecipheredKey) {
    // The key derived and the API key ciphered by the openssl command line: nothing of the code under test.
    const std::string keyHex = shellOutput(
        "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + kPassPhrase + " -kdfopt salt:jobsalt" +
        kSaltSuffix + " -kdfopt iter:400000 PBKDF2 | tr -d ':\\n' | tr A-F a-f");
    // 32 bytes give 64 hex digits; any other length means that the openssl call failed, and the
    // test stops before it seals anything with a bad key.
    ASSERT_EQ(keyHex.size(), 64u) << keyHex;
    const std::string sealed = shellOutput(std::string(KX_PYTHON3) + " " + KX_TASKWELL_SEAL_SCRIPT + " " +
                                           keyHex + " " + "70726f78792d736563726574");  // "proxy-secret"
    ASSERT_FALSE(sealed.empty());
    // The salt named here must stay the one used for the derivation above, or the worker would
    // derive another key and could not open the sealed value.
    const Result r = runJob(
        "{\"type\": \"export3d\", \"datasession\": {\"datasessionid\": \"ds1\", "
        "\"proxybackendurl\": \"https://proxy.example.com/proxy\", \"proxyapikeyciphered\": \"" +
            sealed + "\", \"salt\": \"jobsalt\"}}",
        "{\"results\": [{\"name\": \"proxy.txt\", \"proxy\": true}]}");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<Map> done = finalizations();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].at("succeeded").toBool()) << done[0].at("msg").toString();
    // The result's content shows what the renderer was given: the deciphered key behind
    // "perlanth:", and the proxy address unchanged. As a single result it was sent as brotli,
    // hence the decompression.
    EXPECT_EQ(shellOutput("brotli -d -c '" + jobFolder + "/result/jobresultdata'"),
              "perlanth:proxy-secret https://proxy.example.com/proxy");
    // Neither the settings nor the clear key reach the output.
    EXPECT_FALSE(contains(r.out + r.err, "proxy-secret"));
    EXPECT_FALSE(contains(r.out + r.err, kPassPhrase));
}

// In both runs the worker stops before it has a job it can solve, so it exits with 249 and sends
// no report. The request log is not cleared in between, so the second count of 0 covers both runs.
TEST_F(TaskwellWorkerCommand, StartRefusedOrPayloadLengthWrongEndsWithoutFinalisation) {
    setFaults("[{\"path\": \"/start\", \"status\": 403, \"times\": 1}]");
    Result r = runJob(kExportJob, "{}");
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.err, "Fail to retrieve job informations")) << r.err;
    EXPECT_EQ(requestCount("finalize"), 0u);
    setFaults("[]");
    // The payload is 32 bytes long while the job announces 1000, and the message has to name the
    // announced length.
    r = runJob(kExportJob, "{\"results\": [{\"name\": \"a.txt\"}]}", ", \"jobdatalength\": \"1000\"");
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.err, "x-perlanth-data-length 1000 but")) << r.err;
    EXPECT_EQ(requestCount("finalize"), 0u);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(TaskwellWorkerCommand, CancelledByTheBackendEndsWithoutFinalisation) {
    setFaults("[{\"path\": \"/update\", \"status\": 404}]");
    // The sleep of 20 s leaves time for the first progress post while the solver is still at work.
    // The 404 to that post ends the job, so there is one update and no more.
    const Result r = runJob(kExportJob, "{\"message\": \"waiting\", \"sleepms\": 20000}");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(requestCount("update"), 1u);
    EXPECT_EQ(requestCount("finalize"), 0u);
    EXPECT_TRUE(tmpIsEmpty());
}

// A worker stopped by a signal before it reported the job's outcome ends with 250, not 0: the job is
// not done, and its solver hands it back.
TEST_F(TaskwellWorkerCommand, StoppedBySigtermEndsWith250WithoutFinalisation) {
    // The job files are written by hand because runJob waits for the worker's end, and here the
    // signal has to come while it runs.
    writeFile(jobFolder + "/job.json", std::string("{\"jobinfo\": ") + kExportJob + "}");
    writeFile(jobFolder + "/jobdata.bin", "{\"sleepms\": 20000}");
    const std::string out = root + "/worker.out";
    const pid_t pid = start({"taskwell", "worker", "nick", "2", "512", "60", "none", tmp, kJobId}, out);
    // The signal must not be sent before the solver has started; an earlier one would meet the
    // worker in its start-up and not in the case meant here.
    ASSERT_TRUE(
        kxtest::waitFor([&] { return contains(readFile(out), "Start solving [job " + kJobId); }, 15000))
        << readFile(out);
    EXPECT_EQ(finish(pid, SIGTERM), 250) << readFile(out);
    EXPECT_EQ(requestCount("finalize"), 0u);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(TaskwellWorkerCommand, RefusedUploadIsReportedAsAFailure) {
    setFaults("[{\"path\": \"/finalize\", \"status\": 500, \"times\": 1}]");
    const Result r = runJob(kExportJob, "{\"results\": [{\"name\": \"a.txt\"}]}");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The first request is the refused upload of the result, the second the report of that
    // failure. The double stores a report for the accepted one only, which is why one file follows
    // from two requests.
    EXPECT_EQ(requestCount("finalize"), 2u);
    const std::vector<Map> done = finalizations();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].at("succeeded").toBool());
    EXPECT_EQ(done[0].at("msg").toString(), "Fail to upload result");
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFolder + "/result/jobresultdata"));
    // The statistics of the success stay.
    EXPECT_EQ(done[0].at("stats").toMap()->at("resultfilecount").toInteger(), 1);
}

// The three ids are each 32 characters long, so a check of the length alone would let them
// through. They are refused for the leading dash, the slash and the two dots, before a start
// request is sent.
TEST_F(TaskwellWorkerCommand, JobIdsThatCannotNameAFolderAreRefused) {
    for (const std::string& id :
         {std::string("-123456789abcdef0123456789abcdef"), std::string("0123456789abcdef/123456789abcdef"),
          std::string("0123456789abcdef..23456789abcdef")}) {
        const Result r = run({"taskwell", "worker", "nick", "2", "512", "60", "none", tmp, id});
        EXPECT_EQ(r.exitCode, 252) << id;
    }
    EXPECT_EQ(requestCount("start"), 0u);
}

// Each of the first seven rows spoils one argument, mostly by a value just past a limit: 43201
// seconds is one more than twelve hours, and the ids are one character too short or too long. The
// last three are faults of the command line itself.
TEST_F(TaskwellWorkerCommand, ArgumentBounds) {
    const std::string id31(31, 'a'), id33(33, 'a');
    const struct {
        std::vector<std::string> args;
        // Null where only the exit code is checked; otherwise a text that must appear in the error
        // output.
        const char* message;
    } cases[] = {
        {{"nick", "0", "512", "60", "none", tmp, kJobId}, nullptr},
        {{"nick", "17", "512", "60", "none", tmp, kJobId}, nullptr},
        {{"nick", "2", "255", "60", "none", tmp, kJobId}, nullptr},
        {{"nick", "2", "512", "43201", "none", tmp, kJobId}, nullptr},
        {{"nick", "2", "512", "60", "opengl", tmp, kJobId}, nullptr},
        {{"nick", "2", "512", "60", "none", tmp, id31}, nullptr},
        {{"nick", "2", "512", "60", "none", tmp, id33}, nullptr},
        {{"nick", "2", "512", "60", "none", tmp}, "Not enough arguments"},
        {{"nick", "2", "512", "60", "none", tmp, kJobId, "--dumpfolder"},
         "missing value for switch --dumpfolder"},
        {{"nick", "2", "512", "60", "none", tmp, kJobId, "--maxcpu"}, "unexpected switch --maxcpu"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"taskwell", "worker"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, 252) << c.args.back() << r.out;
        if (c.message != nullptr) {
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        }
    }
    // One count after the loop is enough, as the log gathers the requests of all the runs.
    EXPECT_EQ(requestCount("start"), 0u);
}

}  // namespace
