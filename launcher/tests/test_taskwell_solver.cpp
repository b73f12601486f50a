// The job solver command as an operator runs it, against the directory and proxy doubles and the
// stand-in renderer plug-in: registration, picking, one real worker process per job through the
// export road, the stop by SIGTERM and by SIGKILL, and the registration failures. The periods are
// shortened through the configuration's "taskwell"/"schedulertimings".
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "TaskwellFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/WaitFor.h"

namespace {

using kxtest::waitFor;

using kxtest::contains;
using kxtest::parseJsonMap;
using kxtest::readFile;
using kxtest::Result;
using kxtest::shellOutput;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

const std::string kProxyKey = "proxy-secret";
const std::string& kPassPhrase = kxtest::kTaskwellPassPhrase;
const std::string& kSaltSuffix = kxtest::kTaskwellSaltSuffix;

std::string base64Url(const std::string& text) {
    std::string out = kx::base64Encode(text.data(), text.size(), kx::Base64CharSet::UrlSafeUnpadded);
    return out;
}

// Processes whose command line holds text (the workers of a job).
size_t processesWith(const std::string& text) {
    size_t count = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string cmdline = readFile(std::string("/proc/") + entry->d_name + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (contains(cmdline, "taskwell worker") && contains(cmdline, text)) ++count;
    }
    ::closedir(proc);
    return count;
}

class TaskwellSolverCommand : public kxtest::TaskwellLauncher {
protected:
    void SetUp() override {
        TaskwellLauncher::SetUp();
        proxy.reset(new kxtest::TestPeer("proxy/proxy_double.py", {"--api-key", kProxyKey}));
        ASSERT_TRUE(proxy->isRunning()) << proxy->startError();
        Map timings;
        for (const auto& entry : std::vector<std::pair<const char*, int64_t>>{{"registrationlimitms", 1500},
                                                                              {"registrationretryms", 300},
                                                                              {"watchintervalms", 200},
                                                                              {"heartbeatintervalms", 1000},
                                                                              {"pickintervalms", 1000},
                                                                              {"stopgracems", 6000}}) {
            timings[entry.first] = kx::kxVariant(entry.second);
        }
        Map extra;
        extra["schedulertimings"] = kx::kxVariant(timings);
        writeTaskwellSettings(extra);
        tmp = root + "/jobs";
        ::mkdir(tmp.c_str(), 0700);
    }
    void TearDown() override {
        stopSolver(SIGKILL);
        proxy.reset();
        TaskwellLauncher::TearDown();
    }

    // The solver in the background, its output in root/solver.out.
    void startSolver(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"taskwell", "solver", "nick",          tmp,
                                      "--maxcpu", "4",      "--maxmemorymb", "4096"};
        args.insert(args.end(), extra.begin(), extra.end());
        solverOut = root + "/solver.out";
        solverPid = start(args, solverOut);
    }
    // Exit code after the signal (-1 when killed by a signal or not started).
    int stopSolver(int sig) {
        const int code = finish(solverPid, sig);
        solverPid = -1;
        return code;
    }
    Map solverState() {
        // The double rewrites a registration through a ".tmp" file renamed over it: read the ".json"
        // files only, and again while a rewrite is caught half way.
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::vector<std::string> files;
            kx::kxDirUtils::GlobFileAndFolderUtf8(directory->stateDir() + "/taskwell/solvers", &files,
                                                  nullptr, {}, kx::kxDirUtils::GlobRecursive);
            std::vector<std::string> json;
            for (const std::string& f : files)
                if (f.size() > 5 && f.compare(f.size() - 5, 5, ".json") == 0) json.push_back(f);
            if (json.size() == 1) {
                Map state = parseJsonMap(readFile(json[0]));
                if (!state.empty()) return state;
            } else {
                return Map();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Map();
    }
    bool post(const std::string& path, const std::string& body) {
        return shellOutput("curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary @- '" +
                           directory->baseUrl() + path + "' <<'EOF'\n" + body + "\nEOF") == "200";
    }
    std::string jobInfo() {
        if (sealed.empty()) {
            const std::string keyHex =
                shellOutput("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + kPassPhrase +
                            " -kdfopt salt:jobsalt" + kSaltSuffix +
                            " -kdfopt iter:400000 PBKDF2 | tr -d ':\\n' | tr A-F a-f");
            std::string hexKey;
            for (unsigned char c : kProxyKey) {
                char two[3];
                std::snprintf(two, sizeof(two), "%02x", c);
                hexKey += two;
            }
            sealed = shellOutput(std::string(KX_PYTHON3) + " " + KX_TASKWELL_SEAL_SCRIPT + " " + keyHex +
                                 " " + hexKey);
        }
        const std::string token = base64Url("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + "." +
                                  base64Url(
                                      "{\"geometrypoolid\":\"gp1\",\"buildid\":\"b1\","
                                      "\"builddatagrantedrightsid\":\"r1\"}") +
                                  ".c2ln";
        return "{\"type\": \"export3d\", \"datasession\": {\"datasessionid\": \"ds1\", \"datasessiontoken\": "
               "\"" +
               token + "\", \"proxybackendurl\": \"" + proxy->baseUrl() +
               "/proxy\", \"proxyapikeyciphered\": \"" + sealed + "\", \"salt\": \"jobsalt\"}}";
    }
    // A job of the directory double, its payload given as JSON text.
    bool queue(const std::string& id, int cpu, const std::string& payload) {
        std::string quoted;
        kx::json::Json2Variant::Convert(kx::kxVariant(payload), quoted, false);
        return post("/_control/taskwell/queue",
                    "{\"jobid\": \"" + id +
                        "\", \"type\": \"export3d\", \"cpucount\": " + std::to_string(cpu) +
                        ", \"maxmemorymb\": 512, \"maxtimesec\": 60, \"jobinfo\": " + jobInfo() +
                        ", \"jobdata\": " + quoted + "}");
    }
    std::string jobFile(const std::string& id, const std::string& name) {
        return directory->stateDir() + "/taskwell/jobs/" + id + "/" + name;
    }
    void buildFiles() {
        const std::string base = directory->stateDir() + "/geometrypool/gp1/builds/b1/static/r1";
        kx::kxDirUtils::MkpathUtf8(base);
        writeFile(base + "/confandstaticinfo", "{}");
        // N = 20, G = 64: instance i has geometry (i % 5) + 1, instance 0 none.
        std::string cache;
        auto u32 = [&cache](uint32_t v) { cache.append(reinterpret_cast<const char*>(&v), 4); };
        u32(2);
        u32(64);
        u32(20);
        for (uint32_t i = 0; i <= 20; ++i) u32(i == 0 ? 0 : i % 5 + 1);
        writeFile(base + "/metadatainstances", cache);
        const std::string sets = proxy->stateDir() + "/datasessions/ds1/workingsets";
        kx::kxDirUtils::MkpathUtf8(sets);
        writeFile(sets + "/1.json", "{\"ranges\": [[10, 12]]}");  // geometries 1, 2, 3
        writeFile(sets + "/2.json", "{\"ids\": [4, 19]}");        // geometries 5, 5
    }

    std::unique_ptr<kxtest::TestPeer> proxy;
    std::string tmp, sealed, solverOut;
    pid_t solverPid = -1;
};

const std::string kJobA = "a0000000000000000000000000000001";
const std::string kJobB = "b0000000000000000000000000000002";
const std::string kLongJob = "c0000000000000000000000000000003";
// Worker processes are found by their job id across the machine: each test has ids of its own.
const std::string kKilledJob = "d0000000000000000000000000000004";
const std::string kEndingJob = "e0000000000000000000000000000005";

TEST_F(TaskwellSolverCommand, JobsRunTheExportRoadAndSigtermUnregisters) {
    buildFiles();
    const std::string exportPayload =
        "[{\"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 2}]}, "
        "{\"workingsets\": [{\"workingsetid\": 2}]}]";
    ASSERT_TRUE(queue(kJobA, 2, exportPayload));
    ASSERT_TRUE(queue(kJobB, 1, exportPayload));
    startSolver();
    for (const std::string& id : {kJobA, kJobB}) {
        ASSERT_TRUE(waitFor(
            [&] { return kx::kxDirUtils::FileExistsUtf8(jobFile(id, "result/finalize-1.json")); }, 30000))
            << readFile(solverOut);
        const Map info = parseJsonMap(readFile(jobFile(id, "result/finalize-1.json")));
        EXPECT_TRUE(info.at("succeeded").toBool()) << readFile(solverOut);
        const Map result = parseJsonMap(readFile(jobFile(id, "result/jobresultdata")));
        std::string items;
        kx::json::Json2Variant::Convert(result.at("items"), items, false);
        EXPECT_EQ(items, "[[1,2,3,5],[5]]");
        EXPECT_EQ(result.at("lpnumthreads").toString(), id == kJobA ? "2" : "1");
    }
    const Map registration = *solverState().at("registration").toMap();
    EXPECT_EQ(registration.at("softwareversion").toString(), "4.1.24.7186 #9a016eff14406b1e");
    EXPECT_EQ(registration.at("maxcpu").toInteger(), 4);
    EXPECT_EQ(registration.at("maxmemorymb").toInteger(), 4096);
    std::string types;
    kx::json::Json2Variant::Convert(registration.at("supportedjobtypes"), types, false);
    EXPECT_EQ(types, "[\"export3d\",\"exportraster\",\"exportvector\"]");

    // The finished workers have ended: a later heartbeat lists no running job.
    const int64_t beatsBefore = solverState().at("heartbeats").toInteger();
    ASSERT_TRUE(waitFor(
        [&] {
            const Map state = solverState();
            return state.at("heartbeats").toInteger() > beatsBefore &&
                   state.at("heartbeat").toMap()->count("activejobs") == 0;
        },
        15000));
    // The stop waits for the workers: a job that ends meanwhile delivers its result and is not handed
    // back; one still running when the wait is over is killed (a WARNING names it) and handed back,
    // without finalisation.
    ASSERT_TRUE(queue(kLongJob, 1, "{\"sleepms\": 60000}"));
    ASSERT_TRUE(
        queue(kEndingJob, 1, "{\"sleepms\": 1000, \"results\": [{\"name\": \"out.txt\", \"bytes\": 20}]}"));
    for (const std::string& id : {kLongJob, kEndingJob}) {
        ASSERT_TRUE(
            waitFor([&] { return contains(readFile(jobFile(id, "job.json")), "workermarker"); }, 15000))
            << readFile(solverOut);
    }
    ASSERT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFile(kEndingJob, "result/finalize-1.json")));
    EXPECT_EQ(stopSolver(SIGTERM), 0) << readFile(solverOut);
    const Map state = solverState();
    std::string unregistration;
    kx::json::Json2Variant::Convert(state.at("unregistration"), unregistration, false);
    EXPECT_EQ(unregistration, "{\"jobstoreschedule\":[\"" + kLongJob + "\"]}") << readFile(solverOut);
    EXPECT_TRUE(contains(readFile(solverOut),
                         "WARNING  Taskwell " + kLongJob + " still running at the stop of the solver after "))
        << readFile(solverOut);
    EXPECT_TRUE(
        parseJsonMap(readFile(jobFile(kEndingJob, "result/finalize-1.json"))).at("succeeded").toBool())
        << readFile(solverOut);
    EXPECT_TRUE(contains(readFile(jobFile(kEndingJob, "result/jobresultdata")), "the quick brown fox "));
    EXPECT_TRUE(waitFor([&] { return processesWith(kLongJob) == 0; }, 5000));
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFile(kLongJob, "result/finalize-1.json")));
}

TEST_F(TaskwellSolverCommand, SigkillOfTheSolverEndsItsWorkersWithoutFinalisation) {
    ASSERT_TRUE(queue(kKilledJob, 1, "{\"sleepms\": 60000}"));
    startSolver();
    // The worker has fetched its job (the start request carried its marker).
    ASSERT_TRUE(
        waitFor([&] { return contains(readFile(jobFile(kKilledJob, "job.json")), "workermarker"); }, 20000))
        << readFile(solverOut);
    ASSERT_EQ(processesWith(kKilledJob), 1u);
    stopSolver(SIGKILL);
    EXPECT_TRUE(waitFor([&] { return processesWith(kKilledJob) == 0; }, 10000));
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFile(kKilledJob, "result/finalize-1.json")));
}

TEST_F(TaskwellSolverCommand, RegistrationFailures) {
    // 403: one line and 249 at once.
    directory->setFaults("[{\"path\": \"/register\", \"status\": 403}]");
    auto begin = std::chrono::steady_clock::now();
    Result r = run({"taskwell", "solver", "nick", tmp, "--maxcpu", "2", "--maxmemorymb", "1024"});
    EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_TRUE(contains(r.err, "Fail to register solver ")) << r.err;
    EXPECT_FALSE(contains(r.err, ", abort attempts"));
    auto registerAttempts = [&] {
        size_t n = 0;
        for (const std::string& line : directory->requestLog()) n += contains(line, "/register\"") ? 1 : 0;
        return n;
    };
    // 500 every time: the first failure, silent retries, then ", abort attempts" (limit shortened).
    directory->setFaults("[{\"path\": \"/register\", \"status\": 500}]");
    r = run({"taskwell", "solver", "nick", tmp});
    EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
    size_t lines = 0;
    for (size_t at = r.err.find("Fail to register solver "); at != std::string::npos;
         at = r.err.find("Fail to register solver ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << r.err;
    EXPECT_TRUE(contains(r.err, ", abort attempts")) << r.err;
    EXPECT_GE(registerAttempts(), 3u);
    // Cancelled during the wait: 250.
    directory->setFaults("[{\"path\": \"/register\", \"status\": 500}]");
    const size_t before = registerAttempts();
    startSolver();
    // The signal must come once the solver is waiting to retry, not while it is still starting.
    ASSERT_TRUE(waitFor([&] { return registerAttempts() > before; }, 20000)) << readFile(solverOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(stopSolver(SIGTERM), 250) << readFile(solverOut);
}

TEST_F(TaskwellSolverCommand, JobTypesOption) {
    struct Case {
        const char* option;
        int exitCode;
        const char* logged;     // in the output, or null
        const char* announced;  // "supportedjobtypes" of the registration, or null
    } cases[] = {
        {"export3d", 0, nullptr, "[\"export3d\"]"},
        {",exportraster,,export3d,", 0, nullptr, "[\"export3d\",\"exportraster\"]"},
        {",,", 0, nullptr, "[\"export3d\",\"exportraster\",\"exportvector\"]"},
        {"export3d, exportraster", 245, "Invalid taskwell type value :  exportraster", nullptr},
        {"bad1,export3d,bad2", 245, "Invalid taskwell type value : bad2", nullptr},
    };
    for (const Case& c : cases) {
        if (c.exitCode != 0) {
            const Result r = run({"taskwell", "solver", "nick", tmp, "--jobtypes", c.option});
            EXPECT_EQ(r.exitCode, c.exitCode) << c.option << r.out;
            EXPECT_TRUE(contains(r.err, c.logged)) << r.err;
            continue;
        }
        kx::kxDirUtils::ClearFolderUtf8(directory->stateDir() + "/taskwell/solvers", false, nullptr, nullptr);
        startSolver({"--jobtypes", c.option});
        // A heartbeat comes from the scheduler thread: the registration succeeded on both sides.
        ASSERT_TRUE(waitFor([&] { return solverState().count("heartbeats") != 0; }, 10000))
            << readFile(solverOut);
        std::string types;
        kx::json::Json2Variant::Convert(solverState().at("registration").toMap()->at("supportedjobtypes"),
                                        types, false);
        EXPECT_EQ(types, c.announced) << c.option;
        EXPECT_EQ(stopSolver(SIGTERM), 0);
    }
}

// A plug-in that does not load registers no solver: the solver still registers, with no job type, and
// says so once.
TEST_F(TaskwellSolverCommand, NoJobTypeWithoutThePlugIn) {
    Map extra;
    writeTaskwellSettings(extra);
    Map conf = parseJsonMap(readFile(userConf));
    Map taskwell = *conf["taskwell"].toMap();
    taskwell["rendererpluginfolder"] = kx::kxVariant(root + "/noplugin");
    conf["taskwell"] = kx::kxVariant(taskwell);
    std::string text;
    ASSERT_TRUE(kx::json::Json2Variant::Convert(conf, text, true));
    writeFile(userConf, text);
    startSolver();
    ASSERT_TRUE(waitFor([&] { return solverState().count("heartbeats") != 0; }, 10000))
        << readFile(solverOut);
    std::string types;
    kx::json::Json2Variant::Convert(solverState().at("registration").toMap()->at("supportedjobtypes"), types,
                                    false);
    EXPECT_EQ(types, "[]");
    EXPECT_EQ(stopSolver(SIGTERM), 0);
    const std::string out = readFile(solverOut);
    EXPECT_TRUE(contains(out, "Failed to load the 2D export module '" + root + "/noplugin/")) << out;
    EXPECT_TRUE(contains(out,
                         "This solver offers no job type (the job renderer plug-in registered no solver): it "
                         "will take no job"))
        << out;
}

}  // namespace
