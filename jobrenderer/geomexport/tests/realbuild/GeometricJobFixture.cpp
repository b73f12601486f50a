/*
 * Runs geometric export jobs end to end for the tests: it prepares the peers and the
 * configuration, queues jobs over HTTP, lets a solver process take them and picks up the files
 * left behind. SetUp loads the build's tables into hierarchyRecords, documentsJson and hierarchy;
 * session files are written from the first two, while the third is what tests compute their
 * expected counts from. runJobOn posts a job, starts the solver if none is running and polls for
 * the finalisation file, after which finalization and unpackResult can read the outcome.
 */
#include "GeometricJobFixture.h"

#include <dirent.h>
#include <signal.h>

#include <cstring>
#include <set>

namespace kxtest {

namespace {

// URL-safe and unpadded, the form that the segments of a JSON Web Token must have.
std::string base64Url(const std::string& text) {
    return kx::base64Encode(text.data(), text.size(), kx::Base64CharSet::UrlSafeUnpadded);
}

std::string jsonText(const kx::kxVariant& value) {
    std::string text;
    kx::json::Json2Variant::Convert(value, text, false);
    return text;
}

// Going through a variant lets the JSON writer add the quotes and escapes, so text that itself
// holds quotes can be embedded as a string.
std::string quoted(const std::string& text) { return jsonText(kx::kxVariant(text)); }

}  // namespace

void GeometricJobs::SetUp() {
    TaskwellLauncher::SetUp();
    build = realbuild::info();
    ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
    ASSERT_TRUE(realbuild::copyDirectoryState(directory->stateDir()));
    proxy.reset(new TestPeer("proxy/proxy_double.py",
                             {"--api-key", kProxyKey, "--pool-state", directory->stateDir()}));
    ASSERT_TRUE(proxy->isRunning()) << proxy->startError();

    // The real plug-in beside libTaskwell: no plug-in folder.
    Map timings;
    for (const auto& entry : std::vector<std::pair<const char*, int64_t>>{{"registrationlimitms", 1500},
                                                                          {"registrationretryms", 300},
                                                                          {"watchintervalms", 200},
                                                                          {"heartbeatintervalms", 1000},
                                                                          {"pickintervalms", 300}})
        timings[entry.first] = kx::kxVariant(entry.second);
    Map extra;
    extra["schedulertimings"] = kx::kxVariant(timings);
    writeTaskwellSettings(extra);
    // The settings just written are read back to drop one entry, so this must stay after
    // writeTaskwellSettings.
    Map conf = parseJsonMap(readFile(userConf));
    conf["taskwell"].editMap()->erase("rendererpluginfolder");
    std::string text;
    ASSERT_TRUE(kx::json::Json2Variant::Convert(conf, text, true));
    writeFile(userConf, text);
    tmp = root + "/jobs";
    ::mkdir(tmp.c_str(), 0700);

    std::string error;
    ASSERT_TRUE(
        kx::kxDirUtils::ReadFileUtf8(realbuild::jobCacheFolder() + "/confandstaticinfo.json", text, error));
    kx::kxVariant config;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
    const kx::kxVariant* properties = config.isMap() ? config.toMap()->findPath("buildproperties") : nullptr;
    ASSERT_TRUE(properties != nullptr && properties->isMap());
    // A copy, because config is local to SetUp while jobInfo needs the properties for every job.
    buildProperties = *properties->toMap();
    // Must come before writeDataSession, which writes out the strings filled here.
    readBuildTables();
    writeDataSession("ds1", "", "");
}

void GeometricJobs::readBuildTables() {
    std::string error;
    ASSERT_TRUE(datasession::readBuildDataSession(
        realbuild::connectionInfo(build),
        realbuild::directoryState() + "/docstore/" + build.project + ".json", hierarchyRecords, documentsJson,
        hierarchy, error))
        << error;
}

// A fault is JSON text spliced in as it stands, so it must be a complete value: {"version": 1}
// adds "fault": {"version": 1} beside the records. An empty string leaves the member out.
void GeometricJobs::writeDataSession(const std::string& session, const std::string& hierarchyFault,
                                     const std::string& documentsFault) {
    const std::string folder = proxy->stateDir() + "/datasessions/" + session;
    kx::kxDirUtils::MkpathUtf8(folder);
    writeFile(folder + "/hierarchy.json",
              "{\"records\": " + hierarchyRecords +
                  (hierarchyFault.empty() ? "" : ", \"fault\": " + hierarchyFault) + "}");
    writeFile(folder + "/documents.json",
              "{\"documents\": " + documentsJson +
                  (documentsFault.empty() ? "" : ", \"fault\": " + documentsFault) + "}");
}

// The first pass gives each instance its top-level branch and sums leaf triangles per branch; the
// second keeps the top and the smallest branch. With top 1, its children 2 (a leaf of 500
// triangles) and 3, and leaf 4 of 120 triangles below 3, branch 3 wins and 1, 3 and 4 are kept.
// Parents must precede their children in the list, since a child takes its branch from its
// parent's entry.
std::vector<BuildHierarchy::Instance> GeometricJobs::writeSmallSession(const std::string& session) {
    std::map<uint32_t, uint32_t> branchOf;  // instance -> its top-level ancestor
    std::map<uint32_t, uint64_t> triangles;
    uint32_t top = 0;
    for (const BuildHierarchy::Instance& instance : hierarchy.instances) {
        if (top == 0 && instance.parent == 0) {
            top = instance.instance;
            continue;
        }
        const uint32_t branch = instance.parent == top ? instance.instance : branchOf[instance.parent];
        branchOf[instance.instance] = branch;
        // Clamping stops a negative geometry from wrapping into a huge id, as -1 would become
        // 4294967295.
        const auto model = hierarchy.sourceModelOfGeometry.find(uint32_t(std::max(instance.geometry, 0)));
        if (instance.leaf && model != hierarchy.sourceModelOfGeometry.end())
            triangles[branch] += hierarchy.trianglesOfSourceModel[model->second];
    }
    // 0 means none chosen yet. Branches without triangles are passed over, and on a tie the lowest
    // id stays because the map is ordered and the comparison strict.
    uint32_t smallest = 0;
    for (const auto& [branch, count] : triangles)
        if (count > 0 && (smallest == 0 || count < triangles[smallest])) smallest = branch;
    std::vector<BuildHierarchy::Instance> kept;
    std::set<uint32_t> ids;
    for (const BuildHierarchy::Instance& instance : hierarchy.instances) {
        // The top is tested by itself because the first pass skipped it and gave it no branch.
        if (instance.instance != top && branchOf[instance.instance] != smallest) continue;
        kept.push_back(instance);
        ids.insert(instance.instance);
    }
    kx::kxVariant records;
    std::string error;
    // EXPECT, since a fatal ASSERT returns no value and cannot be used in a function that returns
    // a vector.
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(hierarchyRecords, records, error)) << error;
    kx::kxVariant::kxVariantListImpl subset;
    if (records.isList()) {
        // Filters the original records instead of rebuilding them from kept, so every field of a
        // record is carried over.
        for (const kx::kxVariant& record : *records.toList()) {
            const kx::kxVariant* instance = record.isMap() ? record.toMap()->findPath("instance") : nullptr;
            if (instance != nullptr && ids.count(uint32_t(instance->toInteger())) != 0)
                subset.push_back(record);
        }
    }
    const std::string folder = proxy->stateDir() + "/datasessions/" + session;
    kx::kxDirUtils::MkpathUtf8(folder);
    writeFile(folder + "/hierarchy.json",
              "{\"records\": " + datasession::jsonText(kx::kxVariant(subset)) + "}");
    writeFile(folder + "/documents.json", "{\"documents\": " + documentsJson + "}");
    return kept;
}

// Returns without waiting for the solver to be ready. Its limits of 2 CPUs and 2048 MB leave room
// for two of the jobs runJobOn queues, at 1 CPU and 1024 MB each.
void GeometricJobs::startSolver() {
    solverOut = root + "/solver.out";
    solverPid = start({"taskwell", "solver", "nick", tmp, "--maxcpu", "2", "--maxmemorymb", "2048",
                       "--jobtypes", "export3d"},
                      solverOut);
}

bool GeometricJobs::workersEnded(int timeoutMs) const {
    // A child of the solver, running or not yet reaped, is listed in /proc with the solver as parent.
    const auto hasChild = [this] {
        bool found = false;
        if (DIR* proc = ::opendir("/proc")) {
            while (dirent* entry = ::readdir(proc)) {
                // Only the numeric entries of /proc are processes.
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
                const std::string stat = readFile(std::string("/proc/") + entry->d_name + "/stat");
                // The command name stands in parentheses and may itself hold spaces or a ')', so
                // parsing starts after the last one: "42 (a) b) S 7" gives state S and parent 7.
                // The state is not compared, so a zombie counts until it is reaped.
                const size_t end = stat.rfind(')');
                int parent = 0;
                char state = 0;
                if (end != std::string::npos &&
                    std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) == 2 &&
                    parent == solverPid)
                    found = true;
            }
            ::closedir(proc);
        }
        return found;
    };
    // False at once without a solver. It is also true before any worker has started, so call it
    // after a job has finished.
    return solverPid > 0 && waitFor([&] { return !hasChild(); }, timeoutMs);
}

void GeometricJobs::stopSolver() {
    if (solverPid > 0) finish(solverPid, SIGTERM);
    // Makes a second call harmless, as when TearDown follows a test that stopped the solver, and
    // lets runJobOn start a new one.
    solverPid = -1;
}

std::string GeometricJobs::jobInfo(const std::string& session) {
    // Sealed once per fixture and reused, which spares later jobs the 400000 iterations. The salt
    // here and the "salt" member of the job below must agree.
    if (sealed.empty()) {
        const std::string keyHex =
            shellOutput("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + kTaskwellPassPhrase +
                        " -kdfopt salt:jobsalt" + kTaskwellSaltSuffix +
                        " -kdfopt iter:400000 PBKDF2 | tr -d ':\\n' | tr A-F a-f");
        std::string hexKey;
        // Unsigned, so that each byte gives exactly two digits; 'p' becomes 70.
        for (unsigned char c : std::string(kProxyKey)) {
            char two[3];
            std::snprintf(two, sizeof(two), "%02x", c);
            hexKey += two;
        }
        sealed = shellOutput(std::string(KX_PYTHON3) + " " + KX_TASKWELL_SEAL_SCRIPT + " " + keyHex + " " +
                             hexKey);
    }
    Map claims;
    claims["geometrypoolid"] = kx::kxVariant(build.pool);
    claims["buildid"] = kx::kxVariant(build.build);
    claims["builddatagrantedrightsid"] = kx::kxVariant(build.rights);
    const std::string token = base64Url("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + "." +
                              base64Url(jsonText(kx::kxVariant(claims))) + ".c2ln";
    return "{\"type\": \"export3d\", \"datasession\": {\"datasessionid\": " + quoted(session) +
           ", \"datasessiontoken\": \"" + token + "\", \"proxybackendurl\": \"" + proxy->baseUrl() +
           "/proxy\", \"proxyapikeyciphered\": \"" + sealed +
           "\", \"salt\": \"jobsalt\", \"buildproperties\": " + jsonText(kx::kxVariant(buildProperties)) +
           "}}";
}

bool GeometricJobs::runJob(const std::string& id, const std::string& payload, int timeoutMs) {
    return runJobOn(id, "ds1", payload, timeoutMs);
}

// True means the job was finalised, not that it succeeded; finalization tells which. Each job
// needs a fresh id, because an existing finalisation file would end the wait immediately. The
// payload travels as a JSON string, so even a malformed one leaves the request itself valid.
bool GeometricJobs::runJobOn(const std::string& id, const std::string& session, const std::string& payload,
                             int timeoutMs) {
    const bool queued = post("/_control/taskwell/queue",
                             "{\"jobid\": \"" + id +
                                 "\", \"type\": \"export3d\", \"cpucount\": 1, \"maxmemorymb\": 1024, "
                                 "\"maxtimesec\": 120, \"jobinfo\": " +
                                 jobInfo(session) + ", \"jobdata\": " + quoted(payload) + "}");
    if (!queued) return false;
    if (solverPid <= 0) startSolver();
    return waitFor([&] { return kx::kxDirUtils::FileExistsUtf8(jobFile(id, "result/finalize-1.json")); },
                   timeoutMs);
}

kx::kxVariant::kxVariantMapImpl GeometricJobs::finalization(const std::string& id) const {
    return parseJsonMap(readFile(jobFile(id, "result/finalize-1.json")));
}

// -o keeps unzip from prompting when a file already exists. The archive path must be absolute
// because the shell changes folder first.
std::string GeometricJobs::unpackResult(const std::string& id) const {
    const std::string folder = root + "/unpacked/" + id;
    kx::kxDirUtils::MkpathUtf8(folder);
    shellOutput("cd '" + folder + "' && unzip -q -o '" + jobFile(id, "result/jobresultdata") + "' 2>&1");
    return folder;
}

}  // namespace kxtest
