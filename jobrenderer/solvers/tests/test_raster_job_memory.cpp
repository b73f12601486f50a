// Raster jobs against their memory limit on the fixture build: each job run by `perlanth taskwell
// worker` as the scheduler starts it (one CPU, the plug-in loaded beside libTaskwell), its peak
// resident memory as the system reports it for the ended process (wait4's ru_maxrss) and as the
// worker reports it in the job's statistics ("memorypeakmb" on the directory double).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ExportJobFixture.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/PeakMemory.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "wm4/Wm4Vector3.h"

namespace {

using kxtest::contains;
using Map = kx::kxVariant::kxVariantMapImpl;

// The figures of a refusal: "needs at least L MB (U MB in use, E MB for the renderer".
struct Refusal {
    bool found = false;
    unsigned long long least = 0, used = 0, estimate = 0;
};

Refusal refusalIn(const std::string& log) {
    Refusal refusal;
    const std::string key = "cannot be kept: the screenshot needs at least ";
    const size_t at = log.find(key);
    if (at != std::string::npos)
        refusal.found =
            std::sscanf(log.c_str() + at + key.size(), "%llu MB (%llu MB in use, %llu MB for the renderer",
                        &refusal.least, &refusal.used, &refusal.estimate) == 3;
    return refusal;
}

struct WorkerRun {
    bool succeeded = false;
    uint64_t peakMB = 0;      // ru_maxrss of the worker, MiB rounded up
    int64_t reportedMB = -1;  // the job's "memorypeakmb"
    std::string log;
};

class RasterJobMemory : public exportjobtest::ExportJob {
protected:
    void SetUp() override {
        ExportJob::SetUp();
#if KX_TEST_SANITIZED
        GTEST_SKIP() << "the limits are sized for the plain build's workers, not the sanitizers' allocators";
#endif
        childrenWithoutLeakCheck();
        // As the scheduler starts a worker of one CPU.
        ::setenv("LP_NUM_THREADS", "1", 1);
        zq::zqGeometricDbCache db;
        ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
        db.getGeometryBounds(low, high);
    }

    // Looking down on the whole build, 40 degrees wide: every geometry box of the build in view (the
    // plan a job asks for a top view; the view where the shot holds the most).
    std::string planView(float aspect) const {
        const float half = std::tan(20.0f * float(M_PI) / 180.0f);
        const float extent = 0.51f * std::max(high[0] - low[0], high[1] - low[1]);
        const Wm4::Vector3<float> eye((low[0] + high[0]) / 2, (low[1] + high[1]) / 2,
                                      high[2] + extent / half);
        return "{\"projection\": \"perspective\", \"location\": " + exportjobtest::vector3(eye) +
               ", \"dvector\": [0, 0, -1], \"uvector\": [0, 1, 0], \"umin\": " +
               exportjobtest::number(-half) + ", \"umax\": " + exportjobtest::number(half) +
               ", \"rmin\": " + exportjobtest::number(-half * aspect) +
               ", \"rmax\": " + exportjobtest::number(half * aspect) + "}";
    }

    // One output of both working sets, png with or without identifiers, from above or in the export
    // jobs' view from the front right.
    std::string job(int width, int height, int supersampling, bool ids, bool plan) const {
        return "[{\"workingsets\": [{\"workingsetid\": 1}, {\"workingsetid\": 2}], \"outputs\": "
               "[{\"format\": "
               "\"png\", \"includeidbuffer\": " +
               std::string(ids ? "true" : "false") +
               ", \"resolution\": {\"width\": " + std::to_string(width) +
               ", \"height\": " + std::to_string(height) +
               ", \"supersampling\": " + std::to_string(supersampling) + "}, \"viewpoint\": " +
               (plan ? planView(float(width) / float(height)) : viewpoint(float(width) / float(height))) +
               "}]}]";
    }

    // The job queued with "maxmemorymb" limit and run by a worker of one CPU under that limit.
    WorkerRun runJob(const std::string& payload, uint64_t limit) {
        char id[40];
        std::snprintf(id, sizeof id, "e00000000000000000000000000009%02x", ++jobCount);
        queue(id, payload, build.rights, true, "", limit);
        kxtest::Result result;
        const kxtest::ChildRun child =
            runMeasured({"taskwell", "worker", "nick", "1", std::to_string(limit), "300", "system", jobs, id},
                        300, result);
        WorkerRun run;
        run.log = result.out + result.err;
        EXPECT_TRUE(child.ran) << run.log;
        run.peakMB = (child.peakKb + 1023) / 1024;
        const Map info = finalizeInfo(id);
        run.succeeded = info.count("succeeded") != 0 && info.at("succeeded").toBool();
        if (info.count("stats") != 0 && info.at("stats").toMap() != nullptr) {
            const Map& stats = *info.at("stats").toMap();
            if (stats.count("memorypeakmb") != 0) run.reportedMB = stats.at("memorypeakmb").toInteger();
        }
        EXPECT_FALSE(contains(run.log, "AddressSanitizer") || contains(run.log, "runtime error:")) << run.log;
        return run;
    }

    // 256 MB (the least a worker takes) refused, naming the least; the least given back renders within
    // it, from above within 64 MiB of the worker's peak; from above, a limit 16 MiB below that peak,
    // where the shot truly cannot be kept (its budgets, at their floors, hold no less than at the
    // least), is refused.
    void leastLimitHolds(int width, int height, int supersampling, bool plan) {
        const std::string payload = job(width, height, supersampling, true, plan);
        const WorkerRun tight = runJob(payload, 256);
        EXPECT_FALSE(tight.succeeded);
        const Refusal refusal = refusalIn(tight.log);
        ASSERT_TRUE(refusal.found) << tight.log;
        EXPECT_TRUE(contains(tight.log, "Screenshot rendering failed")) << tight.log;
        ASSERT_GT(refusal.least, 256u);

        const WorkerRun kept = runJob(payload, refusal.least);
        ASSERT_TRUE(kept.succeeded) << kept.log;
        EXPECT_LE(kept.peakMB, refusal.least) << kept.log;
        EXPECT_LE(uint64_t(kept.reportedMB), refusal.least);
        if (!plan) return;
        EXPECT_LE(refusal.least, kept.peakMB + 64) << kept.log;

        const uint64_t small = kept.peakMB - 16;
        ASSERT_GE(small, 256u);
        const WorkerRun refused = runJob(payload, small);
        EXPECT_FALSE(refused.succeeded);
        EXPECT_TRUE(contains(refused.log, "The job's memory limit ('maxmemorymb', " + std::to_string(small) +
                                              " MB) cannot be kept"))
            << refused.log;
    }

    void TearDown() override {
        ::unsetenv("LP_NUM_THREADS");
        ExportJob::TearDown();
    }

    int jobCount = 0;
    float low[3] = {}, high[3] = {};
};

// 4000 x 3000 with identifiers at supersampling 1 from above: twenty tiles of 1024 x 1024 rendered
// pixels, then 69 MiB of final images.
TEST_F(RasterJobMemory, TheLeastLimitOfALargePictureRendersWithinItAndCloseToIt) {
    leastLimitHolds(4000, 3000, 1, true);
}

// 1024 x 768 at supersampling 2 from above: six tiles, the final images within the swap devices'
// memory.
TEST_F(RasterJobMemory, TheLeastLimitOfASupersampledPictureRendersWithinItAndCloseToIt) {
    leastLimitHolds(1024, 768, 2, true);
}

// 1024 x 768 at supersampling 2 in the view from the front right, where the tiles hold less: the
// least still renders within itself.
TEST_F(RasterJobMemory, TheLeastLimitOfAnotherViewRendersWithinIt) { leastLimitHolds(1024, 768, 2, false); }

// A thumbnail needs less than a worker's smallest limit: it is not refused and stays within it.
TEST_F(RasterJobMemory, AThumbnailRendersWithinTheSmallestLimit) {
    const WorkerRun run = runJob(job(64, 48, 1, true, true), 256);
    ASSERT_TRUE(run.succeeded) << run.log;
    EXPECT_LE(run.peakMB, 256u);
    EXPECT_LE(run.reportedMB, 256);
}

}  // namespace
