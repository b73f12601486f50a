// Version, job types, debug options, error names, the registry and the life-signal cadence.
#include <gtest/gtest.h>

#include <functional>

#include "jobs/LifeSignalPacer.h"
#include "jobs/TaskwellGLLoader.h"
#include "jobs/TaskwellType.h"
#include "jobs/TaskwellVersion.h"
#include "jobs/TaskwellWorker.h"

namespace {

using Solver = tq::TaskwellWorker::TaskwellSolverInterface;

TEST(TaskwellVersion, TextsOfThisDelivery) {
    EXPECT_STREQ(Taskwell::Version::GetDescStringMajorMinorReleaseRevision(false, false), "4.1.24.7186");
    EXPECT_STREQ(Taskwell::Version::GetDescStringMajorMinorReleaseRevision(true, false), "4.1.24.7186");
    EXPECT_STREQ(Taskwell::Version::GetDescStringMajorMinorReleaseRevision(false, true),
                 "4.1.24.7186 #9a016eff14406b1e");
    EXPECT_STREQ(Taskwell::Version::GetDescStringMajorMinorReleaseRevisionDate(),
                 "4.1.24.7186 #9a016eff14406b1e 2026-2");
    EXPECT_STREQ(Taskwell::Version::GetDescStringMajorMinor(true), "4.1");
}

TEST(TaskwellType, NamesValuesAndLogForms) {
    const struct {
        const char* text;
        bool ok;
        unsigned value;
    } cases[] = {{"export3d", true, 1},
                 {"exportraster", true, 2},
                 {"exportvector", true, 3},
                 {"export3d|exportraster", true, 3},
                 {"", true, 0},
                 {"Export3d", false, 0},
                 {"export3d|", false, 0},
                 {"test", false, 0}};
    for (const auto& c : cases) {
        tq::TaskwellType type = tq::TaskwellType_None;
        EXPECT_EQ(tq::TaskwellTypeFromString(c.text, type), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(static_cast<unsigned>(type), c.value) << c.text;
        }
    }
    EXPECT_EQ(tq::TaskwellTypeLogForm(tq::TaskwellType_RasterExport), "exportraster (2)");
    EXPECT_EQ(tq::TaskwellTypeLogForm(static_cast<tq::TaskwellType>(9)),
              "Unknown enum value (9) of tq::TaskwellType (9)");
}

TEST(WorkerDebugOptions, BitsAndFolder) {
    tq::WorkerDebugOptions options;
    EXPECT_FALSE(options.isDebugModeEnabled(static_cast<tq::WorkerDebugFlags>(0xFFFFFFFFu)));
    options.addDebugMode(tq::RasterDumpTiles);
    options.addDebugMode(tq::VectoDump);
    EXPECT_TRUE(
        options.isDebugModeEnabled(static_cast<tq::WorkerDebugFlags>(tq::RasterDumpFrames | tq::VectoDump)));
    EXPECT_FALSE(options.isDebugModeEnabled(static_cast<tq::WorkerDebugFlags>(0)));
    EXPECT_EQ(options.getDebugMode(), 10u);
    options.setDebugMode(static_cast<tq::WorkerDebugFlags>(0));
    EXPECT_EQ(options.getDebugMode(), 0u);
    options.setDumpFolder("/d");
    EXPECT_EQ(options.getDumpFolder(), "/d");
}

TEST(OpenGLProvider, TextForms) {
    EXPECT_EQ(tq::OpenGLProviderFromString("system"), tq::System);
    EXPECT_EQ(tq::OpenGLProviderFromString("mesa"), tq::Mesa);
    for (const char* text : {"none", "", "System", "MESA"})
        EXPECT_EQ(tq::OpenGLProviderFromString(text), tq::None);
    EXPECT_EQ(tq::OpenGLProviderToString(tq::None), "none");
    EXPECT_EQ(tq::OpenGLProviderToString(tq::Mesa), "mesa");
    EXPECT_EQ(tq::OpenGLProviderToString(static_cast<tq::OpenGLProvider>(7)), "system");
    EXPECT_EQ(tq::GetLoadedGLImplementation(), 3);
}

TEST(PublicErrorEnum, NamesFromTheDeclaration) {
    const auto& table = Solver::__EnumToStringMapOf_PublicErrorEnum;
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table.at(4).front(), "ProcessingError");
    EXPECT_EQ(table.at(5).front(), "FailToConsolidateResult");
}

tq::TaskwellWorker::TaskwellSolverInterface* nullFactory() { return nullptr; }
tq::TaskwellWorker::TaskwellSolverInterface* otherFactory() { return nullptr; }

TEST(SolverRegistry, ReplacesAndListsTypes) {
    tq::TaskwellWorker::ClearRegisteredSolvers();
    tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_RasterExport, nullFactory);
    tq::TaskwellWorker::RegisterSolver(tq::TaskwellType_RasterExport, otherFactory);
    std::set<tq::TaskwellType> types{tq::TaskwellType_VectorExport};
    tq::TaskwellWorker::GetRegisteredSolverTypes(types);
    EXPECT_EQ(types, std::set<tq::TaskwellType>{tq::TaskwellType_RasterExport});
    EXPECT_EQ(tq::TaskwellWorker::FindSolverFactory(tq::TaskwellType_RasterExport), &otherFactory);
    EXPECT_EQ(tq::TaskwellWorker::FindSolverFactory(tq::TaskwellType_GeometricExport), nullptr);
    tq::TaskwellWorker::ClearRegisteredSolvers();
}

// The pacer driven by a simulated clock: the thread decides every 5 s at the latest, and at once when
// a value changes.
struct Timeline {
    std::vector<int64_t> posts;
    void run(tq::LifeSignalPacer& pacer, int64_t endMs,
             const std::function<void(int64_t, std::string&, uint32_t&)>& at, int64_t stepMs) {
        std::string message;
        uint32_t progress = 0;
        for (int64_t now = 0; now <= endMs; now += stepMs) {
            at(now, message, progress);
            if (pacer.decide(now, message, progress)) {
                posts.push_back(now);
                pacer.posted(now, false);
            }
        }
    }
};

TEST(LifeSignalPacer, KeepAliveEveryThirtySecondsWithoutChange) {
    tq::LifeSignalPacer pacer(0, false);
    Timeline timeline;
    timeline.run(
        pacer, 100000, [](int64_t, std::string&, uint32_t&) {}, 5000);
    EXPECT_EQ(timeline.posts, (std::vector<int64_t>{35000, 70000}));
    EXPECT_EQ(pacer.lastMessage(), "");
}

TEST(LifeSignalPacer, ChangesGoOutJustAfterTenSeconds) {
    tq::LifeSignalPacer pacer(0, false);
    Timeline timeline;
    // Progress changes every second: one post just over 10 s after the previous one, with the latest value.
    timeline.run(
        pacer, 25000,
        [](int64_t now, std::string&, uint32_t& progress) { progress = static_cast<uint32_t>(now / 1000); },
        1000);
    EXPECT_EQ(timeline.posts, (std::vector<int64_t>{11000, 22000}));
    EXPECT_EQ(pacer.lastProgress(), 22u);
}

TEST(LifeSignalPacer, MessageChangedAndBackCausesNoUpdate) {
    tq::LifeSignalPacer pacer(0, false);
    EXPECT_FALSE(pacer.decide(2000, "a", 0));
    EXPECT_FALSE(pacer.decide(11000, "", 0));
    EXPECT_TRUE(pacer.decide(31000, "", 0));
}

TEST(LifeSignalPacer, FailedAttemptIsRetriedAfterTenSeconds) {
    tq::LifeSignalPacer pacer(0, false);
    EXPECT_TRUE(pacer.decide(11000, "m", 0));
    pacer.posted(11000, true);
    EXPECT_FALSE(pacer.decide(21000, "m", 0));
    EXPECT_TRUE(pacer.decide(21001, "m", 0));
}

TEST(LifeSignalPacer, KeepAliveRepeatsWhatWasSent) {
    tq::LifeSignalPacer pacer(0, false);
    EXPECT_TRUE(pacer.decide(11000, "first", 5));
    pacer.posted(11000, false);
    // A change just before the keep-alive is not in it.
    EXPECT_TRUE(pacer.decide(41001, "second", 7));
    EXPECT_EQ(pacer.lastMessage(), "first");
    EXPECT_EQ(pacer.lastProgress(), 5u);
}

}  // namespace
