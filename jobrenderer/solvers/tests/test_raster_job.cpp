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
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ExportJobFixture.h"
#include "TaskwellFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxRealBuild.h"
#include "kxScenePeer.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/WaitFor.h"
#include "rendering/glcontext/testsupport/GoldenImage.h"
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

using exportjobtest::kProxyKey;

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

using exportjobtest::base64Url;
using exportjobtest::number;
using exportjobtest::vector3;

using RasterJob = exportjobtest::ExportJob;

// camera with "dmin": near past distance.
std::string nearFrom(const std::string& camera, float distance) {
    return camera.substr(0, camera.size() - 1) + ", \"dmin\": " + number(distance) + "}";
}

const std::string kRasterJob = "e0000000000000000000000000000051";
const std::string kNoInfoJob = "e0000000000000000000000000000052";
const std::string kEmptyJob = "e0000000000000000000000000000053";
const std::string kNotJsonJob = "e0000000000000000000000000000054";
const std::string kSupersamplingJob = "e0000000000000000000000000000055";
const std::string kThirdTaskJob = "e0000000000000000000000000000056";
const std::string kCancelJob = "e0000000000000000000000000000057";
const std::string kNoStaticJob = "e0000000000000000000000000000058";
const std::string kTooLargeJob = "e0000000000000000000000000000059";
const std::string kBadSetJob = "e000000000000000000000000000005a";
const std::string kTightLimitJob = "e000000000000000000000000000005b";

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
        viewpoint(1.0f) +
        "}, {\"name\": \"far\", \"format\": \"png\", \"includeidbuffer\": true, \"resolution\": "
        "{\"width\": 64, \"height\": 48}, \"viewpoint\": " +
        nearFrom(viewpoint(64.0f / 48.0f), (location - centre).Length() * 1.2f) + "}]}";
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
    // Supersampling at its bound renders (the second task), past it the job is refused when read.
    // (4 x 4 pixels: 4 tiles of 2 x 2 final pixels at 22.)
    auto supersampled = [&](int factor) {
        return "{\"workingsets\": [{\"workingsetid\": 1}], \"outputs\": [{\"format\": \"png\", "
               "\"resolution\": {\"width\": 4, \"height\": 4, \"supersampling\": " +
               std::to_string(factor) + "}, \"viewpoint\": " + viewpoint(1.0f) + "}]}";
    };
    const std::string unrenderable =
        "{\"workingsets\": [{\"workingsetid\": 1}], \"cutplanes\": [{\"location\": " + vector3(centre) +
        ", \"normal\": [0, 0, 0]}], \"outputs\": [{\"format\": \"png\", \"resolution\": {\"width\": 16, "
        "\"height\": 16}, \"viewpoint\": " +
        viewpoint(1.0f) + "}]}";
    queue(kThirdTaskJob, "[" + plain + ", " + supersampled(22) + ", " + unrenderable + "]", build.rights);
    queue(kSupersamplingJob, "[" + plain + ", " + supersampled(23) + "]", build.rights);
    const std::string large =
        "{\"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 2}], \"outputs\": [{\"format\": "
        "\"png\", "
        "\"resolution\": {\"width\": 8192, \"height\": 8192, \"supersampling\": 2}, \"viewpoint\": " +
        viewpoint(1.0f) + "}]}";
    queue(kCancelJob, "[" + large + "]", build.rights);
    queue(kNoStaticJob, "[" + plain + "]", "no-such-rights");
    // 30000 x 30000 colour and identifier images pass the job's 2048 MB.
    queue(
        kTooLargeJob,
        "[{\"outputs\": [{\"format\": \"png\", \"includeidbuffer\": true, \"resolution\": {\"width\": 30000, "
        "\"height\": 30000}, \"viewpoint\": " +
            viewpoint(1.0f) + "}]}]",
        build.rights);
    // 8000 x 8000 colour and identifier images (366 MiB) fit 500 MB, but not beside the renderer
    // and what the worker uses: the job peaks at some 540 MiB (a sanitizer build's some 750 MB stay
    // under the watchdog's doubled limit until the refusal).
    queue(kTightLimitJob,
          "[{\"workingsets\": [{\"workingsetid\": 1}], \"outputs\": [{\"format\": \"png\", "
          "\"includeidbuffer\": true, \"resolution\": {\"width\": 8000, \"height\": 8000}, \"viewpoint\": " +
              viewpoint(1.0f) + "}]}]",
          build.rights, true, "", 500);
    // The proxy answers working set 3 with an error: that is the job's one cause.
    writeFile(proxy->stateDir() + "/datasessions/ds1/workingsets/3.json",
              "{\"error\": \"no such working set\"}");
    queue(kBadSetJob, "[" + plain + ", {\"workingsets\": [{\"workingsetid\": 3}]}]", build.rights);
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

    for (const std::string& id : {kRasterJob, kNoInfoJob, kEmptyJob, kNotJsonJob, kSupersamplingJob,
                                  kThirdTaskJob, kNoStaticJob, kTooLargeJob, kBadSetJob, kTightLimitJob}) {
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
              "coloured/far/far.ids.png\ncoloured/far/far.png\ncoloured/front/front.ids.png\n"
              "coloured/front/front.png\ncoloured/square/square.ids.webp\ncoloured/square/square.webp\n"
              "plain/wide.jpeg\n")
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

    // The identifiers, PNG and WebP alike, are geometry ids of the coloured working set: the ghosted
    // set is drawn as ghosts, which leave no identifier. The coloured set is red.
    std::set<uint32_t> allowed = setGeometries[0];
    allowed.insert(setGeometries[1].begin(), setGeometries[1].end());
    for (const Picture* ids : {&frontIds, &squareIds}) {
        const std::map<uint32_t, size_t> counts = identifierCounts(*ids);
        size_t colouredPixels = 0;
        for (const auto& entry : counts) {
            if (entry.first == 0) continue;
            EXPECT_EQ(setGeometries[0].count(entry.first), 1u) << "identifier " << entry.first;
            colouredPixels += setGeometries[0].count(entry.first) != 0 ? entry.second : 0;
        }
        EXPECT_GT(colouredPixels, 20u) << counts.size() << " identifiers, " << counts.begin()->second
                                       << " background pixels of " << ids->width * ids->height;
        EXPECT_GT(counts.count(0), 0u);  // some background around the build
    }
    // The coloured set is red.
    double red = 0, green = 0;
    size_t redPixels = 0;
    for (int y = 0; y < front.height; ++y) {
        for (int x = 0; x < front.width; ++x) {
            const unsigned char* id = frontIds.at(x, y);
            const uint32_t geometry = uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16;
            const unsigned char* p = front.at(x, y);
            if (setGeometries[0].count(geometry) != 0) {
                red += p[0];
                green += p[1];
                ++redPixels;
            }
        }
    }
    ASSERT_GT(redPixels, 0u);
    std::printf("coloured set: mean red %.1f, green %.1f over %zu pixels\n", red / double(redPixels),
                green / double(redPixels), redPixels);
    EXPECT_GT(red, green * 10);
    size_t clearPixels = 0, halfClear = 0;
    for (int y = 0; y < square.height; ++y) {
        for (int x = 0; x < square.width; ++x) {
            const unsigned char* id = squareIds.at(x, y);
            if ((id[0] | id[1] | id[2]) != 0) continue;
            const int alpha = square.at(x, y)[3];
            clearPixels += alpha == 0 ? 1 : 0;
            halfClear += alpha != 0 && alpha < 250 ? 1 : 0;
        }
    }
    EXPECT_GT(clearPixels, 0u);
    EXPECT_EQ(halfClear, 0u);

    // What the picture covers against its golden (its colours are another test's), bottom row first
    // as the comparison takes it.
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

    // "dmin" past the build's middle: the near half of what the front view covers is cut away.
    ASSERT_EQ(std::system((pam + "'" + out + "/coloured/far/far.ids.png' '" + out + "/far_ids.pam'").c_str()),
              0);
    const Picture farIds = readNetpbm(out + "/far_ids.pam");
    ASSERT_EQ(farIds.width, 64);
    const size_t frontCovered = size_t(front.width * front.height) - identifierCounts(frontIds)[0];
    const size_t farCovered = size_t(farIds.width * farIds.height) - identifierCounts(farIds)[0];
    EXPECT_LT(farCovered * 2, frontCovered) << farCovered << " of " << frontCovered;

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
    // The retriever's counters: every drawn source model came over the network into an empty cache,
    // each fetch one request the directory double answered; the memory cache keeps what was fetched.
    const int64_t fetched = stats.at("networksourcemodelfetchcount").toInteger();
    EXPECT_GE(fetched, stats.at("distinctsourcemodelused").toInteger());
    EXPECT_GT(stats.at("networksourcemodelfetchbytes").toInteger(), 0);
    EXPECT_GT(stats.at("memorycacheentries").toInteger(), 0);
    EXPECT_LE(stats.at("memorycacheentries").toInteger(), fetched);
    EXPECT_GT(stats.at("memorycachebytes").toInteger(), 0);
    // Several outputs: a disk cache of at most 1 << 23 bytes between the shots.
    EXPECT_LE(stats.at("diskcachebytes").toInteger(), int64_t(1) << 23);
    int64_t served = 0;
    for (const std::string& line : directory->requestLog()) {
        served += line.find("\"GET\"") != std::string::npos &&
                          line.find("/sourcemodel/") != std::string::npos &&
                          line.find("\"status\": 200") != std::string::npos
                      ? 1
                      : 0;
    }
    EXPECT_GE(served, fetched);

    // ---- the roads: failed, no result uploaded, one cause each.
    struct Road {
        const std::string* id;
        const char* error;    // the public error
        const char* message;  // in the worker's log
    } roads[] = {
        {&kNoInfoJob, "InternalError", "Missing information to process the job"},
        {&kEmptyJob, "FailToParsePayload", "An empty export job was scheduled"},
        {&kNotJsonJob, "FailToParsePayload", "Failed to load job export parameters"},
        {&kSupersamplingJob, "FailToParsePayload", "Failed to load job export parameters"},
        {&kThirdTaskJob, "ProcessingError", "Failed to process task #2, aborting"},
        {&kNoStaticJob, "FailToRetrieveResources", "Failed to retrieve build static files"},
        {&kTooLargeJob, "FailToParsePayload", "Failed to load job export parameters"},
        {&kBadSetJob, "InternalError", "Failed to solve working set with id 3 "},
        {&kTightLimitJob, "ProcessingError", "Failed to process task #0, aborting"},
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
    EXPECT_TRUE(contains(log, "the value of 'supersampling' must be from 1 to 22, not 23")) << log;
    // The third task's cut plane fails it before rendering; the second rendered at supersampling 22.
    EXPECT_TRUE(contains(log, "[job " + kThirdTaskJob + "] Failed to initialize cutplanes")) << log;
    EXPECT_FALSE(contains(log, "[job " + kThirdTaskJob + "] Screenshot rendering failed")) << log;
    EXPECT_TRUE(contains(log, "pass the job's memory limit of 2048 MB ('resolution')")) << log;
    // The limit the shot cannot keep is refused, naming the least.
    EXPECT_TRUE(contains(log,
                         "The job's memory limit ('maxmemorymb', 500 MB) cannot be kept: the screenshot "
                         "needs at least "))
        << log;
    EXPECT_TRUE(contains(log, "[job " + kTightLimitJob + "] Screenshot rendering failed")) << log;
    // The failed working set is the cause: no task line after it.
    EXPECT_FALSE(contains(log, "[job " + kBadSetJob + "] ProcessingError")) << log;
    EXPECT_FALSE(contains(log, "[job " + kCancelJob + "] Screenshot rendering failed"));
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFile(kCancelJob, "result/jobresultdata")));
}

// ---- the scenes of tasks: working-set transformations, exploded views, cut planes, scene frames

using kxtest::scenepeer::Vec;

std::string matrixRows(const Wm4::Matrix3<float>& m) {
    std::string text = "[";
    for (int k = 0; k < 9; ++k) text += (k == 0 ? "" : ", ") + number(m(k / 3, k % 3));
    return text + "]";
}

// The PNG decoded by the test's own reader.
Picture decodePng(const std::string& png, const std::string& pam) {
    const std::string command =
        std::string(KX_PYTHON3) + " " + KX_PNG_TO_PAM + " '" + png + "' '" + pam + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readNetpbm(pam);
}

std::vector<uint32_t> identifiers(const Picture& picture) {
    std::vector<uint32_t> ids;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned char* p = picture.at(x, y);
            ids.push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
        }
    }
    return ids;
}

const std::string kScenesJob = "e0000000000000000000000000000061";
const std::string kZeroNormalJob = "e0000000000000000000000000000062";
const std::string kMissingInstanceJob = "e0000000000000000000000000000063";
const std::string kEmptyFrameJob = "e0000000000000000000000000000064";
const std::string kZeroFrameJob = "e0000000000000000000000000000065";
const std::string kInfiniteFrameJob = "e0000000000000000000000000000066";
const std::string kAfterTheRoadsJob = "e0000000000000000000000000000067";

TEST_F(RasterJob, TaskScenesLandWhereTheCpuPutsThemAndBadScenesFailWithTheirParameter) {
    constexpr int kWidth = 96, kHeight = 72;
    const float aspect = float(kWidth) / kHeight;
    const std::string camera = viewpoint(aspect);
    const std::string output =
        "\"format\": \"png\", \"includeidbuffer\": true, \"resolution\": {\"width\": " +
        std::to_string(kWidth) + ", \"height\": " + std::to_string(kHeight) +
        ", \"supersampling\": 1}, \"viewpoint\": " + camera;
    const float radius = (location - centre).Length() * std::sin(20.0f * float(M_PI) / 180.0f) / 1.05f;
    // The build's box, and a view of all of it from the same side: the checker ground plane lies under
    // that box.
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder()));
    Vec low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (uint32_t i = 0; i < db.getInstanceCount(); ++i) {
        const float* b = db.getGeometryBox(db.getGeometryIdOfInstance(i));
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], b[a]);
            high[a] = std::max(high[a], b[3 + a]);
        }
    }
    const float half = std::tan(20.0f * float(M_PI) / 180.0f);
    const Vec wholeLocation =
        (low + high) * 0.5f + (location - centre) * ((high - low).Length() * 0.5f / radius);
    const std::string wholeCamera =
        "{\"projection\": \"perspective\", \"location\": " + vector3(wholeLocation) +
        ", \"dvector\": " + vector3(direction) + ", \"uvector\": " + vector3(up) +
        ", \"umin\": " + number(-half) + ", \"umax\": " + number(half) +
        ", \"rmin\": " + number(-half * aspect) + ", \"rmax\": " + number(half * aspect) + "}";
    const std::string wholeOutput =
        output.substr(0, output.find("\"viewpoint\"")) + "\"viewpoint\": " + wholeCamera;
    Vec right = direction.Cross(up);
    right.Normalize();
    // Working set 1 turned an eighth about z around the middle and moved right; working set 2
    // exploded from the middle.
    const float c = std::cos(float(M_PI) / 4), s = std::sin(float(M_PI) / 4);
    const Wm4::Matrix3<float> turn(c, -s, 0, s, c, 0, 0, 0, 1);
    const Vec translation = centre + right * (0.3f * radius) - turn * centre;
    const Wm4::Matrix3<float> spread(0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f);
    const std::string moved =
        "{\"resultname\": \"moved\", \"workingsets\": [{\"workingsetid\": 1, \"transforms\": "
        "[{\"components\": "
        "{\"translation\": " +
        vector3(translation) + ", \"rotation\": " + matrixRows(turn) +
        "}}]}, {\"workingsetid\": 2, \"transforms\": [{\"explodedviewcenter\": " + vector3(centre) +
        ", \"explodedviewmatrix\": " + matrixRows(spread) + "}]}], \"outputs\": [{\"name\": \"ids\", " +
        output + "}]}";
    // A plane of its own keeping what lies beyond the middle, and a group of two keeping the right
    // and the upper side as the camera sees them (they cut only where both do).
    const Vec farNormal = direction, rightNormal = right + direction * 0.2f, upperNormal = up - right * 0.2f;
    const std::string cut =
        "{\"resultname\": \"cut\", \"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": "
        "2}], \"cutplanes\": [{\"location\": " +
        vector3(centre) + ", \"normal\": " + vector3(farNormal) + "}, {\"location\": " + vector3(centre) +
        ", \"normal\": " + vector3(rightNormal) + ", \"group\": 1}, " + "{\"location\": " + vector3(centre) +
        ", \"normal\": " + vector3(upperNormal) + ", \"group\": 1}], \"outputs\": [{\"name\": \"ids\", " +
        output + "}]}";
    // The checker under the build's model frame (up z) and upside down, seen from afar; the middle
    // again.
    const std::string frames =
        "{\"resultname\": \"frames\", \"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 2}], "
        "\"outputs\": "
        "[{\"name\": \"model\", " +
        wholeOutput +
        "}, {\"name\": \"down\", \"sceneframe\": {\"sceneupvector\": [0, 0, -1], \"scenefrontvector\": [1, "
        "0, 0]}, " +
        wholeOutput + "}, {\"name\": \"middle\", " + output + "}]}";
    queue(kScenesJob, "[" + moved + ", " + cut + ", " + frames + "]", build.rights);
    // The roads: each job fails with the parameter its message names; the job after them renders.
    writeFile(proxy->stateDir() + "/datasessions/ds1/workingsets/4.json", "{\"ids\": [999999]}");
    const std::string plain = "{\"workingsets\": [{\"workingsetid\": 1}], \"outputs\": [{" + output + "}]}";
    const std::string zeroNormal =
        "{\"workingsets\": [{\"workingsetid\": 1}], \"cutplanes\": [{\"location\": " + vector3(centre) +
        ", \"normal\": [0, 0, 0]}], \"outputs\": [{" + output + "}]}";
    const std::string missing =
        "{\"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 4, \"transforms\": [{\"components\": "
        "{\"translation\": [1, 2, 3]}}]}], \"outputs\": [{" +
        output + "}]}";
    auto framed = [&](const std::string& frame) {
        return "{\"workingsets\": [{\"workingsetid\": 1}], \"outputs\": [{\"sceneframe\": " + frame + ", " +
               output + "}]}";
    };
    queue(kZeroNormalJob, "[" + zeroNormal + "]", build.rights);
    queue(kMissingInstanceJob, "[" + missing + "]", build.rights);
    queue(kEmptyFrameJob, "[" + framed("{}") + "]", build.rights);
    queue(kZeroFrameJob,
          "[" + framed("{\"sceneupvector\": [0, 0, 0], \"scenefrontvector\": [1, 0, 0]}") + "]",
          build.rights);
    queue(kInfiniteFrameJob,
          "[" + framed("{\"sceneupvector\": [0, 0, 1], \"scenefrontvector\": [3e38, 3e38, 0]}") + "]",
          build.rights);
    queue(kAfterTheRoadsJob, "[" + plain + "]", build.rights);
    startSolver();
    for (const std::string& id : {kScenesJob, kZeroNormalJob, kMissingInstanceJob, kEmptyFrameJob,
                                  kZeroFrameJob, kInfiniteFrameJob, kAfterTheRoadsJob}) {
        ASSERT_TRUE(waitFor(
            [&] { return kx::kxDirUtils::FileExistsUtf8(jobFile(id, "result/finalize-1.json")); }, 180000))
            << id << "\n"
            << readFile(solverOut);
    }
    const std::string log = readFile(solverOut);
    EXPECT_FALSE(contains(log, "AddressSanitizer") || contains(log, "runtime error:") ||
                 contains(log, "LeakSanitizer"))
        << log;

    ASSERT_TRUE(finalizeInfo(kScenesJob).at("succeeded").toBool()) << log;
    const std::string out = root + "/scenes";
    ASSERT_EQ(
        std::system(
            ("unzip -q -o '" + jobFile(kScenesJob, "result/jobresultdata") + "' -d '" + out + "'").c_str()),
        0);
    // The peer's camera is the job's: r = d x u, the window at distance 1.
    kxtest::scenepeer::Scene scene;
    scene.width = kWidth;
    scene.height = kHeight;
    const kxtest::scenepeer::Camera middleView = {
        location, direction, up, direction.Cross(up), -half * aspect, half * aspect, -half, half, 1.0f};
    kxtest::scenepeer::Camera wholeView = middleView;
    wholeView.location = wholeLocation;
    scene.camera = middleView;
    for (const std::set<uint32_t>& set : setGeometries)
        scene.geometries.insert(scene.geometries.end(), set.begin(), set.end());
    kxtest::scenepeer::Operation turned, exploded;
    turned.ids.assign(setGeometries[0].begin(), setGeometries[0].end());
    turned.matrix = turn;
    turned.vector = translation;
    exploded.ids.assign(setGeometries[1].begin(), setGeometries[1].end());
    exploded.explode = true;
    exploded.matrix = spread;
    exploded.vector = centre;
    const std::vector<uint32_t> asBuilt = kxtest::scenepeer::reckon(scene);
    ASSERT_FALSE(asBuilt.empty());
    struct Case {
        const char* what;
        const char* image;
        const kxtest::scenepeer::Camera* camera;
        std::vector<kxtest::scenepeer::Operation> operations;
        std::vector<std::vector<kxtest::scenepeer::Plane>> cutPlanes;
    };
    const std::vector<Case> cases = {
        {"a transformed working set and an exploded one",
         "moved/ids.ids.png",
         &middleView,
         {turned, exploded},
         {}},
        {"a cut plane and a group of two, the placements back",
         "cut/ids.ids.png",
         &middleView,
         {},
         {{{centre, farNormal}}, {{centre, rightNormal}, {centre, upperNormal}}}},
        {"no cut plane left from the task before", "frames/middle/middle.ids.png", &middleView, {}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        scene.camera = *test.camera;
        scene.operations = test.operations;
        scene.cutPlanes = test.cutPlanes;
        const std::vector<uint32_t> cpu = kxtest::scenepeer::reckon(scene);
        const Picture picture = decodePng(out + "/" + test.image, out + "/ids.pam");
        ASSERT_EQ(picture.width, kWidth);
        const std::vector<uint32_t> job = identifiers(picture);
        const kxtest::scenepeer::Agreement agreement = kxtest::scenepeer::compare(job, cpu);
        std::printf("%-52s %zu pixels covered, %zu differ\n", test.what, agreement.covered, agreement.differ);
        ASSERT_GT(agreement.covered, size_t(kWidth * kHeight / 50));
        EXPECT_LE(agreement.differ * 100, agreement.covered * 3)
            << agreement.differ << " of " << agreement.covered;
        if (test.camera == &middleView && (!test.operations.empty() || !test.cutPlanes.empty())) {
            const kxtest::scenepeer::Agreement change = kxtest::scenepeer::compare(cpu, asBuilt);
            EXPECT_GE(change.differ * 10, change.covered) << change.differ << " of " << change.covered;
        }
    }

    // The checker ground plane follows the scene frame: under the build's box in the build's frame,
    // none seen upside down (the plane above faces away), the gradient there.
    struct Frame {
        const char* image;
        Vec front, up;
        bool cellsSeen;
    };
    const Frame framesSeen[] = {{"frames/model/model", Vec(1, 0, 0), Vec(0, 0, 1), true},
                                {"frames/down/down", Vec(1, 0, 0), Vec(0, 0, -1), false}};
    for (const Frame& frame : framesSeen) {
        SCOPED_TRACE(frame.image);
        const Picture colour = decodePng(out + "/" + frame.image + ".png", out + "/colour.pam");
        const std::vector<uint32_t> ids =
            identifiers(decodePng(out + "/" + frame.image + ".ids.png", out + "/ids.pam"));
        ASSERT_EQ(colour.width, kWidth);
        ASSERT_EQ(colour.depth, 3);
        const Vec right3 = frame.up.Cross(frame.front);
        size_t background = 0, matching = 0, cells = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (ids[size_t(y) * kWidth + size_t(x)] != 0) continue;
                ++background;
                bool cell = false;
                const std::array<int, 3> expected = kxtest::scenepeer::checkerGround(
                    wholeView, kWidth, kHeight, x, y, 1, frame.front, frame.up, right3, low, high, cell);
                const unsigned char* p = colour.at(x, y);
                bool near = true;
                for (int a = 0; a < 3; ++a) near = near && std::abs(int(p[a]) - expected[size_t(a)]) <= 3;
                matching += near ? 1 : 0;
                cells += cell ? 1 : 0;
            }
        }
        ASSERT_GT(background, size_t(kWidth * kHeight / 20));
        EXPECT_GE(matching * 100, background * 95) << matching << " of " << background;
        // In the model frame the cells are a good share of the background: a kernel that kept it for
        // the other frame would miss there.
        if (frame.cellsSeen) {
            EXPECT_GE(cells * 10, background) << cells << " checker cells";
        } else {
            EXPECT_EQ(cells, 0u);
        }
    }

    // ---- the roads
    struct Road {
        const std::string* id;
        const char* error;    // the public error
        const char* message;  // in the worker's log
    } roads[] = {
        {&kZeroNormalJob, "ProcessingError",
         "Failed to initialize cutplanes: the 'normal' of cut plane 0 of cut-plane group 0 is not a "
         "direction"},
        {&kMissingInstanceJob, "InternalError",
         "Failed to apply the 'transforms' of working set with id 4: part instance 999999 is not in the "
         "build"},
        {&kEmptyFrameJob, "FailToParsePayload", "Parsing error for the 'sceneupvector' value, '"},
        {&kZeroFrameJob, "FailToParsePayload",
         "Parsing error for the 'sceneupvector' value, 'the vector is zero"},
        {&kInfiniteFrameJob, "FailToParsePayload",
         "Parsing error for the 'scenefrontvector' value, 'the vector's length is not finite"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(*road.id);
        const Map result = finalizeInfo(*road.id);
        EXPECT_FALSE(result.at("succeeded").toBool());
        const std::string msg = result.at("msg").toString();
        EXPECT_EQ(msg.substr(0, msg.find('\n')), road.error);
        EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(jobFile(*road.id, "result/jobresultdata")));
        EXPECT_TRUE(contains(log, road.message)) << log;
    }
    EXPECT_TRUE(contains(log, "[job " + kZeroNormalJob + "] Failed to initialize cutplanes")) << log;
    EXPECT_TRUE(
        contains(log, "[job " + kZeroNormalJob + "] ProcessingError Failed to process task #0, aborting"));
    EXPECT_TRUE(
        contains(log, "[job " + kMissingInstanceJob + "] InternalError Failed to apply the 'transforms'"));
    // The job after them renders.
    EXPECT_TRUE(finalizeInfo(kAfterTheRoadsJob).at("succeeded").toBool()) << log;
}

// ---- one job's picture, three times

const std::string kRepeatJobs[] = {"e0000000000000000000000000000071", "e0000000000000000000000000000072",
                                   "e0000000000000000000000000000073"};

// The same job run three times by workers of their own (three CPUs each, so three loading threads)
// gives the same colour and identifier pixels, and its colour tells the parts from the checker over
// the whole silhouette the scene peer reckons (its one-pixel border aside): the parts in blue, which
// no shade of the lit faces brings near the checker's greys.
TEST_F(RasterJob, TheSameJobGivesTheSamePicture) {
    constexpr int kWidth = 400, kHeight = 300;
    const std::string job =
        "[{\"resultname\": \"same\", \"workingsets\": [{\"workingsetid\": 1, \"colormodifier\": "
        "\"#3366CC\"}, "
        "{\"workingsetid\": 2, \"colormodifier\": \"#3366CC\"}], "
        "\"outputs\": [{\"name\": \"view\", \"format\": \"png\", \"includeidbuffer\": true, "
        "\"resolution\": {\"width\": " +
        std::to_string(kWidth) + ", \"height\": " + std::to_string(kHeight) +
        ", \"supersampling\": 2}, \"viewpoint\": " + viewpoint(float(kWidth) / kHeight) + "}]}]";
    for (const std::string& id : kRepeatJobs) queue(id, job, build.rights, true, ", \"cpucount\": 3");
    startSolver();
    std::vector<Picture> colours, ids;
    for (const std::string& id : kRepeatJobs) {
        ASSERT_TRUE(waitFor(
            [&] { return kx::kxDirUtils::FileExistsUtf8(jobFile(id, "result/finalize-1.json")); }, 180000))
            << id << "\n"
            << readFile(solverOut);
        ASSERT_TRUE(finalizeInfo(id).at("succeeded").toBool()) << readFile(solverOut);
        const std::string out = root + "/" + id;
        ASSERT_EQ(std::system(
                      ("unzip -q -o '" + jobFile(id, "result/jobresultdata") + "' -d '" + out + "'").c_str()),
                  0);
        colours.push_back(decodePng(out + "/view.png", out + "/view.pam"));
        ids.push_back(decodePng(out + "/view.ids.png", out + "/ids.pam"));
        ASSERT_EQ(colours.back().width, kWidth);
        ASSERT_EQ(ids.back().width, kWidth);
    }
    for (size_t run = 1; run < colours.size(); ++run) {
        SCOPED_TRACE(run);
        size_t differ = 0, idsDiffer = 0;
        for (size_t i = 0; i < colours[0].pixels.size(); ++i)
            differ += colours[0].pixels[i] != colours[run].pixels[i];
        for (size_t i = 0; i < ids[0].pixels.size(); ++i) idsDiffer += ids[0].pixels[i] != ids[run].pixels[i];
        std::printf("run %zu: %zu colour bytes and %zu identifier bytes differ from the first run\n", run,
                    differ, idsDiffer);
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(idsDiffer, 0u);
    }
    // Every pixel whose 3 x 3 block the peer covers is told from the ground the peer reckons there.
    kxtest::scenepeer::Scene scene;
    scene.width = kWidth;
    scene.height = kHeight;
    const float half = std::tan(20.0f * float(M_PI) / 180.0f), aspect = float(kWidth) / kHeight;
    scene.camera = {location, direction, up,  direction.Cross(up), -half * aspect, half * aspect,
                    -half,    half,      1.0f};
    for (const std::set<uint32_t>& set : setGeometries)
        scene.geometries.insert(scene.geometries.end(), set.begin(), set.end());
    const std::vector<uint32_t> silhouette = kxtest::scenepeer::reckon(scene);
    ASSERT_EQ(silhouette.size(), size_t(kWidth) * kHeight);
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder()));
    Vec low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (uint32_t i = 0; i < db.getInstanceCount(); ++i) {
        const float* b = db.getGeometryBox(db.getGeometryIdOfInstance(i));
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], b[a]);
            high[a] = std::max(high[a], b[3 + a]);
        }
    }
    auto covered = [&](int x, int y) { return silhouette[size_t(y) * kWidth + size_t(x)] != 0; };
    size_t inside = 0, told = 0;
    for (int y = 1; y + 1 < kHeight; ++y) {
        for (int x = 1; x + 1 < kWidth; ++x) {
            bool whole = true;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) whole = whole && covered(x + i, y + j);
            if (!whole) continue;
            ++inside;
            bool cell = false;
            const std::array<int, 3> ground =
                kxtest::scenepeer::checkerGround(scene.camera, kWidth, kHeight, x, y, 2, Vec(1, 0, 0),
                                                 Vec(0, 0, 1), Vec(0, 1, 0), low, high, cell);
            const unsigned char* p = colours[0].at(x, y);
            bool apart = false;
            for (int a = 0; a < 3; ++a) apart = apart || std::abs(int(p[a]) - ground[size_t(a)]) > 6;
            told += apart ? 1 : 0;
        }
    }
    std::printf("%zu of %zu pixels inside the silhouette stand out from the checker\n", told, inside);
    ASSERT_GT(inside, size_t(kWidth * kHeight / 20));
    EXPECT_GE(told * 100, inside * 98) << told << " of " << inside;
}

// ---- loading threads and debug copies, one job per worker command

const std::string kOneCpuJob = "e0000000000000000000000000000081";
const std::string kTwoCpuJob = "e0000000000000000000000000000082";
const std::string kThreeCpuJob = "e0000000000000000000000000000083";

// A worker's CPUs give its job's loader one thread fewer, at least one: the job's line reports the
// count the kernel's resource controller holds once set (a setter that drops it leaves one thread,
// which the three CPUs' job shows). With the tile dumps on, the solver copies the output's final
// images into the dump folder, both under the engine's current stamp in decimal, pixel for pixel the
// result files.
TEST_F(RasterJob, TheJobsCpusGiveItsLoadingThreadsAndTheDumpsCopyTheFinalImages) {
    constexpr int kWidth = 32, kHeight = 24;
    const std::string job =
        "[{\"resultname\": \"dbg\", \"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 2}], "
        "\"outputs\": [{\"name\": \"view\", \"format\": \"png\", \"includeidbuffer\": true, \"resolution\": "
        "{\"width\": " +
        std::to_string(kWidth) + ", \"height\": " + std::to_string(kHeight) +
        "}, \"viewpoint\": " + viewpoint(float(kWidth) / kHeight) + "}]}]";
    const std::string dump = root + "/rasterdump";
    struct Worker {
        const std::string* id;
        const char* cpus;
        int threads;
        bool dumps;
    };
    const Worker workers[] = {
        {&kOneCpuJob, "1", 1, true}, {&kTwoCpuJob, "2", 1, false}, {&kThreeCpuJob, "3", 2, false}};
    childrenWithoutLeakCheck();
    for (const Worker& w : workers) {
        SCOPED_TRACE(*w.id);
        queue(*w.id, job, build.rights);
        // 2048 MB, as the other export jobs: a sanitizer build's worker uses about 750 MB before it
        // renders.
        std::vector<std::string> args = {"taskwell", "worker", "nick", w.cpus, "2048",
                                         "300",      "system", jobs,   *w.id};
        if (w.dumps) args.insert(args.end(), {"--dumpfolder", dump, "--raster-dumptiles"});
        const kxtest::Result result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        ASSERT_TRUE(finalizeInfo(*w.id).at("succeeded").toBool()) << result.err;
        const std::string log = result.out + result.err;
        EXPECT_TRUE(contains(log, "[job " + *w.id + "] Geometry loading on " + std::to_string(w.threads) +
                                      " thread(s) for the job's " + w.cpus + " CPU(s)"))
            << log;
        EXPECT_FALSE(contains(log, "AddressSanitizer") || contains(log, "runtime error:")) << log;
    }
    // The copies (in the job's folder of the dump folder): one of each image, one stamp for both,
    // the result files' pixels.
    const std::string jobDump = dump + "/" + kOneCpuJob;
    std::map<std::string, std::string> copies;  // name after the stamp -> stamp
    for (const auto& entry : std::filesystem::directory_iterator(jobDump)) {
        const std::string file = entry.path().filename().string();
        const size_t bar = file.find('_');
        ASSERT_NE(bar, std::string::npos) << file;
        const std::string stamp = file.substr(0, bar), name = file.substr(bar + 1);
        ASSERT_FALSE(stamp.empty()) << file;
        EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; }))
            << file;
        if (name.rfind("final_", 0) == 0) {
            EXPECT_EQ(copies.count(name), 0u) << file;
            copies[name] = stamp;
        }
    }
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_EQ(copies.count("final_color.png"), 1u);
    ASSERT_EQ(copies.count("final_ids.png"), 1u);
    EXPECT_EQ(copies["final_color.png"], copies["final_ids.png"]);
    EXPECT_NE(copies["final_color.png"].front(), '0');
    const std::string out = root + "/" + kOneCpuJob;
    ASSERT_EQ(
        std::system(
            ("unzip -q -o '" + jobFile(kOneCpuJob, "result/jobresultdata") + "' -d '" + out + "'").c_str()),
        0);
    const std::pair<std::string, std::string> pairs[] = {{"final_color.png", "view.png"},
                                                         {"final_ids.png", "view.ids.png"}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.first);
        const Picture copy =
            decodePng(jobDump + "/" + copies[pair.first] + "_" + pair.first, out + "/copy.pam");
        const Picture result = decodePng(out + "/" + pair.second, out + "/result.pam");
        EXPECT_EQ(copy.width, kWidth);
        EXPECT_EQ(copy.height, kHeight);
        EXPECT_EQ(copy.width, result.width);
        EXPECT_EQ(copy.height, result.height);
        EXPECT_TRUE(copy.pixels == result.pixels);
    }
}

}  // namespace
