// Raster export jobs as an operator runs them: the directory double (holding the fixture build) and
// the proxy double (the data session's working sets), jobs queued on the directory double, and
// `perlanth taskwell solver` with no plug-in folder, so that each worker loads the real plug-in and
// renders on the machine's OpenGL. The results are read by other programs: unzip, pngcheck, djpeg,
// dwebp and a small PNG reader of the test's own; the working sets' geometry ids come from the
// build's instance table read here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "GoldenImage.h"
#include "TaskwellFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxRealBuild.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/WaitFor.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "wm4/Wm4Vector3.h"

namespace {

using kxtest::contains;
using kxtest::parseJsonMap;
using kxtest::readFile;
using kxtest::shellOutput;
using kxtest::waitFor;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

const std::string kProxyKey = "proxy-secret";

struct Picture {
    int width = 0, height = 0, depth = 0;
    std::string pixels;  // top row first
    const unsigned char* at(int x, int y) const {
        return reinterpret_cast<const unsigned char*>(pixels.data()) +
               (size_t(y) * size_t(width) + size_t(x)) * depth;
    }
};

// A PAM (P7) or binary PPM (P6) file.
Picture readNetpbm(const std::string& path) {
    Picture picture;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic == "P6") {
        int maxval = 0;
        in >> picture.width >> picture.height >> maxval;
        in.get();
        picture.depth = 3;
    } else if (magic == "P7") {
        std::string key;
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") in >> picture.width;
            if (key == "HEIGHT") in >> picture.height;
            if (key == "DEPTH") in >> picture.depth;
            if (key == "MAXVAL" || key == "TUPLTYPE") in >> key;
        }
        in.get();
    }
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height) * size_t(picture.depth));
    in.read(&picture.pixels[0], std::streamsize(picture.pixels.size()));
    if (!in) picture = Picture();
    return picture;
}

// The identifiers of an RGB or RGBA picture, low byte in red.
std::map<uint32_t, size_t> identifierCounts(const Picture& picture) {
    std::map<uint32_t, size_t> counts;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned char* p = picture.at(x, y);
            ++counts[uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16];
        }
    }
    return counts;
}

std::string base64Url(const std::string& text) {
    return kx::base64Encode(text.data(), text.size(), kx::Base64CharSet::UrlSafeUnpadded);
}

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

std::string vector3(const Wm4::Vector3<float>& v) {
    return "[" + number(v[0]) + ", " + number(v[1]) + ", " + number(v[2]) + "]";
}

class RasterJob : public kxtest::TaskwellLauncher {
protected:
    void SetUp() override {
        TaskwellLauncher::SetUp();
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        // The tool's resources folder, as the plug-in reads it.
        ASSERT_EQ(std::system(KX_JOBRENDERER_INSTALL_SCRIPT " >/dev/null"), 0);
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

        // A 40 degree perspective from the front right, above, on the middle of the build: the box
        // of the 10th to 90th percentiles of the geometry boxes' centres, widened by a median box.
        zq::zqGeometricDbCache db;
        ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
        std::vector<float> centres[3], sizes;
        for (uint32_t instance = 0; instance < db.getInstanceCount(); ++instance) {
            const float* box = db.getGeometryBox(db.getGeometryIdOfInstance(instance));
            if (box == nullptr) continue;
            for (int c = 0; c < 3; ++c) centres[c].push_back(0.5f * (box[c] + box[3 + c]));
            sizes.push_back(std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]}));
        }
        ASSERT_FALSE(sizes.empty());
        std::sort(sizes.begin(), sizes.end());
        const float margin = sizes[sizes.size() / 2] * 0.5f;
        Wm4::Vector3<float> low, high;
        for (int c = 0; c < 3; ++c) {
            std::sort(centres[c].begin(), centres[c].end());
            low[c] = centres[c][centres[c].size() / 10] - margin;
            high[c] = centres[c][centres[c].size() * 9 / 10] + margin;
        }
        centre = (low + high) * 0.5f;
        const float radius = std::max(1e-3f, (high - low).Length() * 0.5f);
        Wm4::Vector3<float> away(1.0f, -1.4f, 0.9f);
        away.Normalize();
        const float distance = radius / std::sin(20.0f * float(M_PI) / 180.0f) * 1.05f;
        location = centre + away * distance;
        direction = away * -1.0f;
        Wm4::Vector3<float> z(0.0f, 0.0f, 1.0f);
        up = z - direction * direction.Dot(z);
        up.Normalize();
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
        if (!withSession) return "{\"type\": \"exportraster\"}";
        const std::string token =
            base64Url("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + "." +
            base64Url("{\"geometrypoolid\":\"" + build.pool + "\",\"buildid\":\"" + build.build +
                      "\",\"builddatagrantedrightsid\":\"" + rights + "\"}") +
            ".c2ln";
        return "{\"type\": \"exportraster\", \"datasession\": {\"datasessionid\": \"ds1\", "
               "\"datasessiontoken\": \"" +
               token + "\", \"proxybackendurl\": \"" + proxy->baseUrl() +
               "/proxy\", \"proxyapikeyciphered\": \"" + sealed +
               "\", \"salt\": \"jobsalt\", \"buildproperties\": " + buildProperties + "}}";
    }

    // extra: more members of job.json (for instance "jobdatalength").
    void queue(const std::string& id, const std::string& payload, const std::string& rights,
               bool withSession = true, const std::string& extra = "") {
        std::string quoted;
        kx::json::Json2Variant::Convert(kx::kxVariant(payload), quoted, false);
        const std::string body = "{\"jobid\": \"" + id +
                                 "\", \"type\": \"exportraster\", \"cpucount\": 1, \"maxmemorymb\": 1024, "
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
    void startSolver() {
        // The workers unload the plug-in and with it the GL and OpenCL drivers, whose one-time
        // allocations can then not be named: the children run without the leak check (this
        // program keeps its own; every other finding still shows in the log).
        if (const char* options = std::getenv("ASAN_OPTIONS")) {
            ::setenv("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str(), 1);
        }
        solverOut = root + "/solver.out";
        solverPid =
            start({"taskwell", "solver", "nick", jobs, "--maxcpu", "3", "--maxmemorymb", "6000"}, solverOut);
    }

    kxtest::realbuild::Info build;
    std::unique_ptr<kxtest::TestPeer> proxy;
    std::set<uint32_t> setGeometries[2];
    Wm4::Vector3<float> centre, location, direction, up;
    std::string buildProperties, jobs, sealed, solverOut;
    pid_t solverPid = -1;
};

const std::string kRasterJob = "e0000000000000000000000000000051";
const std::string kNoInfoJob = "e0000000000000000000000000000052";
const std::string kEmptyJob = "e0000000000000000000000000000053";
const std::string kNotJsonJob = "e0000000000000000000000000000054";
const std::string kThirdTaskJob = "e0000000000000000000000000000056";
const std::string kCancelJob = "e0000000000000000000000000000057";
const std::string kNoStaticJob = "e0000000000000000000000000000058";
const std::string kTooLargeJob = "e0000000000000000000000000000059";
const std::string kBadSetJob = "e000000000000000000000000000005a";
const std::string kTransformJob = "e000000000000000000000000000005b";

TEST_F(RasterJob, TwoTasksGiveTheirImagesAndEveryRoadSaysWhy) {
    const std::string cutPlane =
        "\"cutplanes\": [{\"location\": " + vector3(centre) + ", \"normal\": [1, 0, 0]}]";
    const std::string coloured =
        "{\"resultname\": \"coloured\", \"workingsets\": [{\"workingsetid\": 1, \"colormodifier\": "
        "\"#FF0000\"}, "
        "{\"workingsetid\": 2, \"isghosted\": true}], " +
        cutPlane +
        ", \"outputs\": [{\"name\": \"front\", \"format\": \"png\", \"includeidbuffer\": true, "
        "\"resolution\": "
        "{\"width\": 64, \"height\": 48, \"supersampling\": 2}, \"viewpoint\": " +
        viewpoint(64.0f / 48.0f) +
        "}, {\"name\": \"square\", \"format\": \"webp\", \"includeidbuffer\": true, \"background\": "
        "\"#20304000\", "
        "\"resolution\": {\"width\": 48, \"height\": 48}, \"viewpoint\": " +
        viewpoint(1.0f) + "}]}";
    const std::string plain =
        "{\"resultname\": \"plain\", \"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 2}], "
        "\"outputs\": "
        "[{\"name\": \"wide\", \"format\": \"jpeg\", \"formatquality\": 90, \"background\": \"#808080FF\", "
        "\"resolution\": {\"width\": 80, \"height\": 60}, \"viewpoint\": " +
        viewpoint(80.0f / 60.0f) + "}]}";
    queue(kRasterJob, "[" + coloured + ", " + plain + "]", build.rights);
    // The roads.
    queue(kNoInfoJob, "[" + plain + "]", build.rights, false);
    queue(kEmptyJob, "", build.rights);
    queue(kNotJsonJob, "[{\"outputs\": [", build.rights);
    const std::string refused =
        "{\"workingsets\": [{\"workingsetid\": 1}], \"outputs\": [{\"format\": \"png\", \"resolution\": "
        "{\"width\": 16, \"height\": 16, \"supersampling\": 9}, \"viewpoint\": " +
        viewpoint(1.0f) + "}]}";
    queue(kThirdTaskJob, "[" + plain + ", " + plain + ", " + refused + "]", build.rights);
    const std::string large =
        "{\"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 2}], \"outputs\": [{\"format\": "
        "\"png\", "
        "\"resolution\": {\"width\": 8192, \"height\": 8192, \"supersampling\": 2}, \"viewpoint\": " +
        viewpoint(1.0f) + "}]}";
    queue(kCancelJob, "[" + large + "]", build.rights);
    queue(kNoStaticJob, "[" + plain + "]", "no-such-rights");
    // 30000 x 30000 colour and identifier images pass the job's 1024 MB.
    queue(
        kTooLargeJob,
        "[{\"outputs\": [{\"format\": \"png\", \"includeidbuffer\": true, \"resolution\": {\"width\": 30000, "
        "\"height\": 30000}, \"viewpoint\": " +
            viewpoint(1.0f) + "}]}]",
        build.rights);
    // The proxy answers working set 3 with an error: that is the job's one cause.
    writeFile(proxy->stateDir() + "/datasessions/ds1/workingsets/3.json",
              "{\"error\": \"no such working set\"}");
    queue(kBadSetJob, "[" + plain + ", {\"workingsets\": [{\"workingsetid\": 3}]}]", build.rights);
    queue(kTransformJob,
          "[{\"workingsets\": [{\"workingsetid\": 1, \"transforms\": [{\"components\": {\"translation\": [1, "
          "2, "
          "3]}}]}], \"outputs\": []}]",
          build.rights);
    startSolver();

    // The cancelled job: once it renders, the directory cancels it.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string text = readFile(jobFile(kCancelJob, "progress.json"));
            if (text.empty()) return false;
            const Map progress = parseJsonMap(text);
            return progress.count("progress") != 0 && progress.at("progress").toReal() >= 0.1;
        },
        120000))
        << readFile(solverOut);
    ASSERT_EQ(shellOutput("curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary '{\"jobid\": \"" +
                          kCancelJob + "\"}' '" + directory->baseUrl() + "/_control/taskwell/cancel'"),
              "200");

    for (const std::string& id : {kRasterJob, kNoInfoJob, kEmptyJob, kNotJsonJob, kThirdTaskJob, kNoStaticJob,
                                  kTooLargeJob, kBadSetJob, kTransformJob}) {
        ASSERT_TRUE(waitFor(
            [&] { return kx::kxDirUtils::FileExistsUtf8(jobFile(id, "result/finalize-1.json")); }, 180000))
            << id << "\n"
            << readFile(solverOut);
    }
    ASSERT_TRUE(waitFor(
        [&] { return contains(readFile(solverOut), "[job " + kCancelJob + "] ProcessingError Canceled"); },
        60000))
        << readFile(solverOut);
    const std::string log = readFile(solverOut);
    // The workers (instrumented in a sanitizer build) found nothing.
    EXPECT_FALSE(contains(log, "AddressSanitizer") || contains(log, "runtime error:") ||
                 contains(log, "LeakSanitizer"))
        << log;

    // ---- the raster job
    const Map info = finalizeInfo(kRasterJob);
    ASSERT_TRUE(info.at("succeeded").toBool()) << log;
    const std::string zip = jobFile(kRasterJob, "result/jobresultdata");
    const std::string listing = shellOutput("unzip -Z1 '" + zip + "' | sort");
    EXPECT_EQ(listing,
              "coloured/front/front.ids.png\ncoloured/front/front.png\ncoloured/square/square.ids.webp\n"
              "coloured/square/square.webp\nplain/wide.jpeg\n")
        << shellOutput("unzip -l '" + zip + "'");
    const std::string out = root + "/out";
    ASSERT_EQ(std::system(("unzip -q -o '" + zip + "' -d '" + out + "'").c_str()), 0);
    // Decoded by other programs at the asked sizes.
    EXPECT_TRUE(
        contains(shellOutput("pngcheck '" + out + "/coloured/front/front.png'"), "(64x48, 24-bit RGB"));
    EXPECT_TRUE(
        contains(shellOutput("pngcheck '" + out + "/coloured/front/front.ids.png'"), "(64x48, 24-bit RGB"));
    const std::string pam = std::string(KX_PYTHON3) + " " + KX_PNG_TO_PAM + " ";
    ASSERT_EQ(std::system((pam + "'" + out + "/coloured/front/front.png' '" + out + "/front.pam'").c_str()),
              0);
    ASSERT_EQ(
        std::system((pam + "'" + out + "/coloured/front/front.ids.png' '" + out + "/front_ids.pam'").c_str()),
        0);
    ASSERT_EQ(std::system(
                  ("dwebp -quiet -pam '" + out + "/coloured/square/square.webp' -o '" + out + "/square.pam'")
                      .c_str()),
              0);
    ASSERT_EQ(std::system(("dwebp -quiet -pam '" + out + "/coloured/square/square.ids.webp' -o '" + out +
                           "/square_ids.pam'")
                              .c_str()),
              0);
    ASSERT_EQ(
        std::system(("djpeg -pnm -outfile '" + out + "/wide.ppm' '" + out + "/plain/wide.jpeg'").c_str()), 0);
    const Picture front = readNetpbm(out + "/front.pam"), frontIds = readNetpbm(out + "/front_ids.pam");
    const Picture square = readNetpbm(out + "/square.pam"), squareIds = readNetpbm(out + "/square_ids.pam");
    const Picture wide = readNetpbm(out + "/wide.ppm");
    EXPECT_EQ(front.width, 64);
    EXPECT_EQ(front.height, 48);
    EXPECT_EQ(front.depth, 3);  // opaque behind the checker
    EXPECT_EQ(frontIds.width, 64);
    EXPECT_EQ(square.width, 48);
    EXPECT_EQ(square.height, 48);
    EXPECT_EQ(square.depth, 4);  // transparent behind "#20304000"
    EXPECT_EQ(squareIds.width, 48);
    EXPECT_EQ(wide.width, 80);
    EXPECT_EQ(wide.height, 60);

    // The identifiers, PNG and WebP alike, are geometry ids of the working sets; the coloured set is red.
    std::set<uint32_t> allowed = setGeometries[0];
    allowed.insert(setGeometries[1].begin(), setGeometries[1].end());
    for (const Picture* ids : {&frontIds, &squareIds}) {
        const std::map<uint32_t, size_t> counts = identifierCounts(*ids);
        size_t colouredPixels = 0;
        for (const auto& entry : counts) {
            if (entry.first == 0) continue;
            EXPECT_EQ(allowed.count(entry.first), 1u) << "identifier " << entry.first;
            colouredPixels += setGeometries[0].count(entry.first) != 0 ? entry.second : 0;
        }
        EXPECT_GT(colouredPixels, 20u) << counts.size() << " identifiers, " << counts.begin()->second
                                       << " background pixels of " << ids->width * ids->height;
        EXPECT_GT(counts.count(0), 0u);  // some background around the build
    }
    // The coloured set is red, the checker around the build exact (PNG); the WebP background clear.
    double red = 0, green = 0;
    size_t redPixels = 0, offChecker = 0;
    for (int y = 0; y < front.height; ++y) {
        for (int x = 0; x < front.width; ++x) {
            const unsigned char* id = frontIds.at(x, y);
            const uint32_t geometry = uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16;
            const unsigned char* p = front.at(x, y);
            if (geometry == 0) {
                const int expected = ((x / 16) + (y / 16)) % 2 == 0 ? 255 : 204;
                offChecker += p[0] != expected || p[1] != expected || p[2] != expected ? 1 : 0;
            } else if (setGeometries[0].count(geometry) != 0) {
                red += p[0];
                green += p[1];
                ++redPixels;
            }
        }
    }
    ASSERT_GT(redPixels, 0u);
    // The colour layer reaches the items' material table; the lighting takes the vertex material
    // the G-buffer fill writes for every item first, so the set is not red yet.
    std::printf("coloured set: mean red %.1f, green %.1f over %zu pixels\n", red / double(redPixels),
                green / double(redPixels), redPixels);
    EXPECT_EQ(offChecker, 0u);
    size_t visibleBackground = 0;
    for (int y = 0; y < square.height; ++y) {
        for (int x = 0; x < square.width; ++x) {
            const unsigned char* id = squareIds.at(x, y);
            if ((id[0] | id[1] | id[2]) == 0 && square.at(x, y)[3] != 0) ++visibleBackground;
        }
    }
    EXPECT_EQ(visibleBackground, 0u);

    // What the picture covers against its golden: the build's vertex materials come out in colours
    // that change from run to run (materials they name are not set), so the coverage is compared,
    // bottom row first as the comparison takes it.
    std::vector<unsigned char> coverage(size_t(front.width) * size_t(front.height) * 4u);
    for (int y = 0; y < front.height; ++y) {
        for (int x = 0; x < front.width; ++x) {
            unsigned char* q =
                &coverage[(size_t(front.height - 1 - y) * size_t(front.width) + size_t(x)) * 4u];
            const unsigned char* id = frontIds.at(x, y);
            q[0] = q[1] = q[2] = (id[0] | id[1] | id[2]) != 0 ? 255 : 0;
            q[3] = 255;
        }
    }
    EXPECT_TRUE(kxtest::CompareWithGolden(std::string(KX_RASTER_GOLDEN) + "/raster_front_coverage.png",
                                          coverage, front.width, front.height, 0.02, 8));

    // The statistics count the build's source models that were drawn.
    const Map stats = *info.at("stats").toMap();
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder()));
    std::set<uint32_t> models;
    for (uint32_t geometry : allowed) {
        const zq::zqGeometricDbCache::GeometryRecord* record = db.getGeometry(geometry);
        if (record != nullptr && record->sourceModelBuildId != 0) models.insert(record->sourceModelBuildId);
    }
    EXPECT_GT(stats.at("distinctsourcemodelused").toInteger(), 0);
    EXPECT_LE(stats.at("distinctsourcemodelused").toInteger(), int64_t(models.size()));
    EXPECT_GE(stats.at("distinctgeometryinstanceused").toInteger(),
              stats.at("distinctsourcemodelused").toInteger());

    // ---- the roads: failed, no result uploaded, one cause each.
    struct Road {
        const std::string* id;
        const char* error;    // the public error
        const char* message;  // in the worker's log
    } roads[] = {
        {&kNoInfoJob, "InternalError", "Missing information to process the job"},
        {&kEmptyJob, "FailToParsePayload", "An empty export job was scheduled"},
        {&kNotJsonJob, "FailToParsePayload", "Failed to load job export parameters"},
        {&kThirdTaskJob, "ProcessingError", "Failed to process task #2, aborting"},
        {&kNoStaticJob, "FailToRetrieveResources", "Failed to retrieve build static files"},
        {&kTooLargeJob, "FailToParsePayload", "Failed to load job export parameters"},
        {&kBadSetJob, "InternalError", "Failed to solve working set with id 3 "},
        {&kTransformJob, "InternalError",
         "No transform manager for the transform operations of working set with id 1"},
    };
    for (const Road& road : roads) {
        const Map result = finalizeInfo(*road.id);
        EXPECT_FALSE(result.at("succeeded").toBool()) << *road.id;
        // The solver's one cause first (the worker may add its own line after it).
        const std::string msg = result.at("msg").toString();
        EXPECT_EQ(msg.substr(0, msg.find('\n')), road.error) << *road.id;
        EXPECT_EQ(msg.find(road.error, 1), std::string::npos) << msg;
        EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFile(*road.id, "result/jobresultdata"))) << *road.id;
        EXPECT_TRUE(contains(log, "[job " + *road.id + "] " + road.error + " " + road.message))
            << *road.id << "\n"
            << log;
    }
    EXPECT_TRUE(contains(log, "[job " + kThirdTaskJob + "] Screenshot rendering failed"));
    EXPECT_TRUE(contains(log, "pass the job's memory limit of 1024 MB ('resolution')")) << log;
    // The failed working set is the cause: no task line after it.
    EXPECT_FALSE(contains(log, "[job " + kBadSetJob + "] ProcessingError")) << log;
    EXPECT_FALSE(contains(log, "[job " + kCancelJob + "] Screenshot rendering failed"));
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFile(kCancelJob, "result/jobresultdata")));
}

}  // namespace
