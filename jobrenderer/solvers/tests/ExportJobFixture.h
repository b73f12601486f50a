#pragma once
// The export jobs' harness, as an operator runs them: the directory double holding the fixture build,
// the proxy double with the data session's two working sets (the first and second half of the
// build's instances with a geometry, read from its instance table here), jobs of jobType queued on the
// directory double with a sealed proxy key, and `perlanth taskwell solver` with no plug-in folder,
// so that each worker loads the real plug-in and renders on the machine's OpenGL. A camera that sees
// every geometry box of the build (viewpoint), the job's files on the double (jobFile, finalizeInfo).
//
// Needs the CTest fixture "realbuild" and KX_TASKWELL_SEAL_SCRIPT.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TaskwellFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxRealBuild.h"
#include "kxRealBuildView.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "wm4/Wm4Vector3.h"

namespace exportjobtest {

using kxtest::parseJsonMap;
using kxtest::readFile;
using kxtest::shellOutput;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

inline const std::string kProxyKey = "proxy-secret";

inline std::string base64Url(const std::string& text) {
    return kx::base64Encode(text.data(), text.size(), kx::Base64CharSet::UrlSafeUnpadded);
}

inline std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

inline std::string vector3(const Wm4::Vector3<float>& v) {
    return "[" + number(v[0]) + ", " + number(v[1]) + ", " + number(v[2]) + "]";
}

class ExportJob : public kxtest::TaskwellLauncher {
protected:
    void SetUp() override {
        TaskwellLauncher::SetUp();
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(directory->stateDir()));
        proxy.reset(new kxtest::TestPeer("proxy/proxy_double.py", {"--api-key", kProxyKey}));
        ASSERT_TRUE(proxy->isRunning()) << proxy->startError();
        Map timings;
        for (const auto& entry : std::vector<std::pair<const char*, int64_t>>{{"registrationlimitms", 1500},
                                                                              {"registrationretryms", 300},
                                                                              {"watchintervalms", 200},
                                                                              {"heartbeatintervalms", 1000},
                                                                              {"pickintervalms", 300}}) {
            timings[entry.first] = kx::kxVariant(entry.second);
        }
        Map extra;
        extra["schedulertimings"] = kx::kxVariant(timings);
        writeTaskwellSettings(extra);
        // No plug-in folder: the workers load the plug-in beside libTaskwell.
        Map conf = parseJsonMap(readFile(userConf));
        Map taskwell = *conf.at("taskwell").toMap();
        taskwell.erase("rendererpluginfolder");
        conf["taskwell"] = kx::kxVariant(taskwell);
        std::string text;
        ASSERT_TRUE(kx::json::Json2Variant::Convert(conf, text, true));
        writeFile(userConf, text);
        jobs = root + "/jobs";
        ::mkdir(jobs.c_str(), 0700);
        readBuild();
    }
    void TearDown() override {
        if (solverPid > 0) finish(solverPid, SIGKILL);
        proxy.reset();
        TaskwellLauncher::TearDown();
    }

    // The instance table (u32 version, bound, highest id N, then N + 1 geometry ids) read directly:
    // working set 1 holds every other instance with a geometry, set 2 the others.
    void readBuild() {
        const std::string table = readFile(kxtest::realbuild::jobCacheFolder() + "/metadatainstances.bin");
        ASSERT_GE(table.size(), 12u);
        uint32_t header[3];
        std::memcpy(header, table.data(), 12);
        ASSERT_EQ(header[0], 2u);
        ASSERT_GE(table.size(), 12u + 4u * (size_t(header[2]) + 1));
        std::vector<std::pair<uint32_t, uint32_t>> instances;  // (part instance, geometry)
        for (uint32_t i = 1; i <= header[2]; ++i) {
            uint32_t geometry = 0;
            std::memcpy(&geometry, table.data() + 12 + 4 * size_t(i), 4);
            if (geometry != 0) instances.emplace_back(i, geometry);
        }
        ASSERT_GE(instances.size(), 2u);
        std::string ids[2];
        for (size_t k = 0; k < instances.size(); ++k) {
            const int set = int(k % 2);
            ids[set] += (ids[set].empty() ? "" : ", ") + std::to_string(instances[k].first);
            setGeometries[set].insert(instances[k].second);
        }
        const std::string sets = proxy->stateDir() + "/datasessions/ds1/workingsets";
        kx::kxDirUtils::MkpathUtf8(sets);
        writeFile(sets + "/1.json", "{\"ids\": [" + ids[0] + "]}");
        writeFile(sets + "/2.json", "{\"ids\": [" + ids[1] + "]}");

        // A 40 degree perspective from the front right, above, on the middle of the build.
        zq::zqGeometricDbCache db;
        ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
        const kxtest::realbuild::View view = kxtest::realbuild::middleView(db);
        ASSERT_TRUE(view.valid);
        centre = view.centre;
        location = view.location;
        direction = view.direction;
        up = view.up;
        std::ifstream conf(kxtest::realbuild::jobCacheFolder() + "/confandstaticinfo.json");
        std::stringstream text;
        text << conf.rdbuf();
        const Map info = parseJsonMap(text.str());
        ASSERT_TRUE(info.count("buildproperties") != 0);
        ASSERT_TRUE(kx::json::Json2Variant::Convert(info.at("buildproperties"), buildProperties, false));
    }

    // The camera at aspect width / height.
    std::string viewpoint(float aspect) const {
        const float half = std::tan(20.0f * float(M_PI) / 180.0f);
        return "{\"projection\": \"perspective\", \"location\": " + vector3(location) +
               ", \"dvector\": " + vector3(direction) + ", \"uvector\": " + vector3(up) +
               ", \"umin\": " + number(-half) + ", \"umax\": " + number(half) +
               ", \"rmin\": " + number(-half * aspect) + ", \"rmax\": " + number(half * aspect) + "}";
    }

    std::string jobInfo(const std::string& rights, bool withSession) {
        if (sealed.empty()) {
            const std::string keyHex = shellOutput(
                "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + kxtest::kTaskwellPassPhrase +
                " -kdfopt salt:jobsalt" + kxtest::kTaskwellSaltSuffix +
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
        if (!withSession) return "{\"type\": \"" + jobType + "\"}";
        const std::string token =
            base64Url("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + "." +
            base64Url("{\"geometrypoolid\":\"" + build.pool + "\",\"buildid\":\"" + build.build +
                      "\",\"builddatagrantedrightsid\":\"" + rights + "\"}") +
            ".c2ln";
        return "{\"type\": \"" + jobType +
               "\", \"datasession\": {\"datasessionid\": \"ds1\", "
               "\"datasessiontoken\": \"" +
               token + "\", \"proxybackendurl\": \"" + proxy->baseUrl() +
               "/proxy\", \"proxyapikeyciphered\": \"" + sealed +
               "\", \"salt\": \"jobsalt\", \"buildproperties\": " + buildProperties + "}}";
    }

    // extra: more members of job.json (for instance "jobdatalength"); maxMemoryMB: its "maxmemorymb"
    // (a worker of a sanitizer build holds some 750 MB before it renders).
    void queue(const std::string& id, const std::string& payload, const std::string& rights,
               bool withSession = true, const std::string& extra = "", uint64_t maxMemoryMB = 2048) {
        std::string quoted;
        kx::json::Json2Variant::Convert(kx::kxVariant(payload), quoted, false);
        const std::string body = "{\"jobid\": \"" + id + "\", \"type\": \"" + jobType +
                                 "\", \"cpucount\": 1, \"maxmemorymb\": " + std::to_string(maxMemoryMB) +
                                 ", "
                                 "\"maxtimesec\": 300, \"jobinfo\": " +
                                 jobInfo(rights, withSession) + ", \"jobdata\": " + quoted + extra + "}";
        ASSERT_EQ(shellOutput("curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary @- '" +
                              directory->baseUrl() + "/_control/taskwell/queue' <<'EOF'\n" + body + "\nEOF"),
                  "200");
    }
    std::string jobFile(const std::string& id, const std::string& name) const {
        return directory->stateDir() + "/taskwell/jobs/" + id + "/" + name;
    }
    Map finalizeInfo(const std::string& id) const {
        return parseJsonMap(readFile(jobFile(id, "result/finalize-1.json")));
    }
    // The workers unload the plug-in and with it the GL and OpenCL drivers, whose one-time
    // allocations can then not be named: the children run without the leak check (this program
    // keeps its own; every other finding still shows in the log).
    static void childrenWithoutLeakCheck() {
        const char* options = std::getenv("ASAN_OPTIONS");
        if (options != nullptr && std::strstr(options, ":detect_leaks=0") == nullptr) {
            ::setenv("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str(), 1);
        }
    }
    void startSolver() {
        childrenWithoutLeakCheck();
        solverOut = root + "/solver.out";
        solverPid =
            start({"taskwell", "solver", "nick", jobs, "--maxcpu", "3", "--maxmemorymb", "6000"}, solverOut);
    }

    std::string jobType = "exportraster";  // the jobs' type, set before SetUp
    kxtest::realbuild::Info build;
    std::unique_ptr<kxtest::TestPeer> proxy;
    std::set<uint32_t> setGeometries[2];
    Wm4::Vector3<float> centre, location, direction, up;
    std::string buildProperties, jobs, sealed, solverOut;
    pid_t solverPid = -1;
};

}  // namespace exportjobtest
